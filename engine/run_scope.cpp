/*
 * Works out which sources below a named folder a run keeps, and why the others are left out.
 * scopeWalk() first lists the sources of every folder in its range and gathers their relative
 * paths, then has leftOutBelow() judge them all together. A second pass applies the verdicts in
 * the walk's order, carrying a folder's exclusion down to the folders below it.
 */
#include "engine/run_scope.h"

#include "engine/git_ignored.h"
#include "engine/source_list.h"

#include <fnmatch.h>

namespace tarvelin {
namespace {

// The first of `patterns` that matches `path` (a folder's trailing "/" left off); empty when
// none does.
std::string matchingPattern(const std::vector<std::string>& patterns, const std::string& path) {
    const std::string bare =
        !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    for (const std::string& pattern : patterns) {
        // With FNM_PATHNAME a "*" does not match a slash: "*.c" matches "x.c" but not "sub/x.c".
        if (::fnmatch(pattern.c_str(), bare.c_str(), FNM_PATHNAME) == 0) {
            return pattern;
        }
    }
    return {};
}

} // namespace

LeftOut leftOutBelow(const std::string& root, const std::vector<std::string>& below,
                     const ScopeRules& rules) {
    LeftOut left;
    std::vector<std::string> rest;
    for (const std::string& path : below) {
        if (std::string pattern = matchingPattern(rules.excludes, path); !pattern.empty()) {
            left.emplace(path, std::move(pattern));
        } else {
            // Only paths no pattern matched go on to git, so a path that both would leave out is
            // reported with its pattern.
            rest.push_back(path);
        }
    }
    if (rules.gitIgnores) {
        for (const std::string& ignored : gitIgnored(root, rest)) {
            left.emplace(ignored, std::string());
        }
    }
    return left;
}

namespace {

// The sources of the walk's folder `index`; none when it cannot be reached or read.
std::vector<std::string> sourcesOf(const FolderWalk& walk, std::size_t index) {
    if (!walk.folders()[index].opened) {
        return {};
    }
    auto folder = walk.open(index);
    SourceList list;
    if (!folder || !list.read(folder.value())) {
        return {};
    }
    return list.entries();
}

} // namespace

ScopedWalk scopeWalk(const FolderWalk& walk, std::size_t first, std::size_t end,
                     const ScopeRules& rules) {
    const std::string& root = walk.folders()[first].path;
    std::vector<std::vector<std::string>> sources;
    std::vector<std::string> below;
    for (std::size_t i = first; i < end; ++i) {
        // Cutting by length needs each path in the range to start with `root`: below "/p/", the
        // folder "/p/sub/" becomes "sub/", and its source "x.c" is asked about as "sub/x.c".
        const std::string relative = walk.folders()[i].path.substr(root.size());
        if (i != first) {
            below.push_back(relative);
        }
        sources.push_back(sourcesOf(walk, i));
        for (const std::string& name : sources.back()) {
            below.push_back(relative + name);
        }
    }
    const LeftOut left = leftOutBelow(root, below, rules);
    ScopedWalk scoped;
    std::vector<bool> out(end - first, false);
    for (std::size_t i = first; i < end; ++i) {
        const WalkedFolder& folder = walk.folders()[i];
        const std::string relative = folder.path.substr(root.size());
        const std::vector<std::string>& names = sources[i - first];
        scoped.sources += static_cast<std::int64_t>(names.size());
        // The flag of the folder above must already be set, so a folder has to come after its
        // parent in the walk. The range checks keep the index inside `out`.
        const bool aboveOut = folder.above != WalkedFolder::kNamed && folder.above >= first &&
                              folder.above < end && out[folder.above - first];
        const auto self = i == first ? left.end() : left.find(relative);
        if (aboveOut || self != left.end()) {
            out[i - first] = true;
            scoped.leftOutSources += static_cast<std::int64_t>(names.size());
            // Only the topmost folder left out is listed, but sources are counted at each level:
            // "sub/" with 2 and "sub/deep/" with 3 make one entry and add 5. Here `self` is a real
            // entry, since `aboveOut` is false.
            if (!aboveOut) {
                scoped.leftOut.emplace_back(folder.path, self->second);
            }
            continue;
        }
        std::vector<std::string> kept;
        for (const std::string& name : names) {
            if (const auto why = left.find(relative + name); why != left.end()) {
                scoped.leftOut.emplace_back(folder.path + name, why->second);
                ++scoped.leftOutSources;
            } else {
                kept.push_back(name);
            }
        }
        // Of 3 sources, losing none passes the folder on whole, losing 1 passes on the 2 names
        // kept, and losing all 3 drops it. A folder with no sources listed also counts as whole, 0
        // being equal to 0.
        if (kept.size() == names.size()) {
            scoped.folders.push_back({i, std::nullopt});
        } else if (!kept.empty()) {
            scoped.folders.push_back({i, std::move(kept)});
        }
    }
    return scoped;
}

} // namespace tarvelin
