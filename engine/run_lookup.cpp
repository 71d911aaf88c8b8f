/*
 * Chooses the journaled runs an undo works on, matching folders by identity rather than by path.
 * lastRunOn() turns the folder it is given into the identities from there upwards and tests runs
 * with runHolds(), while runNamed() goes by the journal folder's name alone. overlappingRuns()
 * widens one run to a group; both it and lastRunOn() rely on journaledRuns() giving the newest
 * first.
 */
#include "engine/run_lookup.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelin {
namespace {

// No tree is deeper than this many folders; a walk up stops there.
constexpr int kDeepestAncestry = 4096;

} // namespace

std::vector<FolderIdentity> ancestryOf(const Folder& folder) {
    std::vector<FolderIdentity> ancestry;
    // The walk owns a duplicate, so replacing `at` on the way up leaves the caller's descriptor
    // open. If duplicating fails, the ancestry is empty and runHolds() answers false.
    UniqueFd at(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; at.get() >= 0 && depth < kDeepestAncestry; ++depth) {
        ancestry.push_back(identityOf(at.get()));
        UniqueFd above(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat here {}, there {};
        // At the root ".." is the folder itself, which ends the walk with the root already noted.
        // A parent that cannot be opened ends it too, leaving a shorter ancestry.
        if (above.get() < 0 || ::fstat(at.get(), &here) != 0 ||
            ::fstat(above.get(), &there) != 0 || sameFile(here, there)) {
            break;
        }
        at = std::move(above);
    }
    return ancestry;
}

bool runHolds(const JournaledRun& run, const std::vector<FolderIdentity>& ancestry) {
    if (ancestry.empty()) {
        return false;
    }
    const auto rootHolds = [&](const JournaledRoot& root) {
        // For /a/b/c the ancestry is c, b, a and so on up: a recursive root /a matches at the
        // third, while a root that is not recursive is compared with c alone.
        const auto last = root.recursive ? ancestry.end() : ancestry.begin() + 1;
        return std::any_of(ancestry.begin(), last, [&](const FolderIdentity& above) {
            return sameIdentity(root.folder.identity(), above);
        });
    };
    const auto worked = [&](const JournaledFolder& folder) {
        return sameIdentity(folder.identity(), ancestry.front());
    };
    return std::any_of(run.roots.begin(), run.roots.end(), rootHolds) ||
           std::any_of(run.folders.begin(), run.folders.end(), worked);
}

RunToUndo lastRunOn(const std::string& home, const Folder* folder) {
    RunToUndo found;
    const std::vector<FolderIdentity> ancestry =
        folder != nullptr ? ancestryOf(*folder) : std::vector<FolderIdentity>{};
    for (JournaledRun& run : journaledRuns(home)) {
        if (run.believed && !run.size && (run.folders.empty() || runStillGoing(run))) {
            // A run that replaced nothing has nothing to undo; one killed in a folder is
            // taken only to clear what it left there.
            continue;
        }
        // The null test comes first because the ancestry is empty without a folder, and runHolds()
        // would then refuse every run.
        if (run.believed && (folder == nullptr || runHolds(run, ancestry))) {
            found.run = std::move(run);
            return found;
        }
        found.skipped.insert(found.skipped.end(), run.skipped.begin(), run.skipped.end());
    }
    return found;
}

RunToUndo runNamed(const std::string& home, const std::string& id) {
    RunToUndo found;
    for (JournaledRun& run : journaledRuns(home)) {
        // "/j/run-7" gives "run-7"; without a slash, npos + 1 wraps to 0 and the whole path is
        // compared.
        if (run.path.substr(run.path.rfind('/') + 1) != id) {
            continue;
        }
        if (run.believed) {
            found.run = std::move(run);
        } else {
            found.skipped = std::move(run.skipped);
        }
        break;
    }
    return found;
}

namespace {

// The identities of the folders `run` worked on: its roots and the folders it noted.
std::vector<FolderIdentity> foldersOf(const JournaledRun& run) {
    std::vector<FolderIdentity> folders;
    for (const JournaledRoot& root : run.roots) {
        folders.push_back(root.folder.identity());
    }
    for (const JournaledFolder& folder : run.folders) {
        folders.push_back(folder.identity());
    }
    return folders;
}

// Whether `run` worked on one of `folders`.
bool workedOnAny(const JournaledRun& run, const std::vector<FolderIdentity>& folders) {
    const std::vector<FolderIdentity> its = foldersOf(run);
    return std::any_of(its.begin(), its.end(), [&](const FolderIdentity& folder) {
        return std::any_of(folders.begin(), folders.end(), [&](const FolderIdentity& other) {
            return sameIdentity(folder, other);
        });
    });
}

} // namespace

std::vector<JournaledRun> overlappingRuns(const std::string& home, const JournaledRun& newest) {
    std::vector<JournaledRun> group{newest};
    std::vector<FolderIdentity> folders = foldersOf(newest);
    std::int64_t earliest = spanOf(newest).began;
    // `began` stays fixed to shut out runs begun with or after the newest, while `earliest` moves
    // back as runs join. If the newest began at 100, a run from 90 to 105 on a shared folder joins
    // and sets `earliest` to 90, so one from 80 to 95 can join too.
    const std::int64_t began = earliest;
    // The runs come the newest first: each older one that was still at work once the group
    // had begun, on one of its folders, joins it.
    for (JournaledRun& run : journaledRuns(home)) {
        const RunSpan span = spanOf(run);
        if (span.began >= began || !run.believed || !run.size || run.path == newest.path) {
            continue;
        }
        if (span.lastWritten >= earliest && workedOnAny(run, folders)) {
            earliest = std::min(earliest, span.began);
            // Taken before `run` is moved from. An older run may then join through a folder the
            // newest never worked on.
            const std::vector<FolderIdentity> more = foldersOf(run);
            folders.insert(folders.end(), more.begin(), more.end());
            group.push_back(std::move(run));
        }
    }
    return group;
}

std::vector<JournaledRoot> rootsOf(const JournaledRun& run) {
    if (!run.roots.empty()) {
        return run.roots;
    }
    std::vector<JournaledRoot> roots;
    for (const JournaledFolder& folder : run.folders) {
        roots.push_back(JournaledRoot{folder, folder.path, false});
    }
    return roots;
}

} // namespace tarvelin
