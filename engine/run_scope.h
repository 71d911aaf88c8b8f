#pragma once

#include "engine/folder_walk.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin {

// What a run leaves out of a folder it was named: the paths below it that a pattern of
// --exclude matches, and, inside a git work tree, what git ignores.
struct ScopeRules {
    // Patterns matched with fnmatch(FNM_PATHNAME) against the path below the named folder
    // ("sub/x.c"; a folder without its trailing "/").
    std::vector<std::string> excludes;
    // Whether what git ignores is left out (--no-ignore: not).
    bool gitIgnores = true;
};

// Why a path is left out: the pattern that matched it, or, empty, that git ignores it.
using LeftOut = std::map<std::string, std::string>;

// Of `below` (paths below the named folder `root`, a folder text with its trailing "/"; a
// folder's with its trailing "/" too), those `rules` leave out, each with why. A pattern goes
// first; git is asked once, about all the rest.
LeftOut leftOutBelow(const std::string& root, const std::vector<std::string>& below,
                     const ScopeRules& rules);

// One folder of a walk as the rules leave it.
struct ScopedFolder {
    // The walk's index of the folder.
    std::size_t walked = 0;
    // The sources of it kept, when the rules left some out; nothing when they left out none
    // (the whole folder, as it is listed when its batch runs).
    std::optional<std::vector<std::string>> kept;
};

// What the rules leave of the folders a walk found below one named folder.
struct ScopedWalk {
    // The folders a batch runs over, in the walk's order; a folder all of whose sources were
    // left out, and each folder below a folder left out, is not among them.
    std::vector<ScopedFolder> folders;
    // Each path left out (a folder with its trailing "/", standing for all below it), with why.
    std::vector<std::pair<std::string, std::string>> leftOut;
    // How many sources were left out, below folders left out too.
    std::int64_t leftOutSources = 0;
    // How many sources the folders hold, left out or not.
    std::int64_t sources = 0;
};

// The walk's folders `first` (a named folder) to `end` as `rules` leave them: each folder's
// sources listed once, and the paths below the named folder asked of the rules at once.
ScopedWalk scopeWalk(const FolderWalk& walk, std::size_t first, std::size_t end,
                     const ScopeRules& rules);

} // namespace tarvelin
