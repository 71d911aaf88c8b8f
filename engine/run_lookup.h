#pragma once

#include "core/failure.h"
#include "core/folder.h"
#include "core/folder_identity.h"
#include "core/run_journal.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvelin {

// The run an undo takes, and what of the journals it passed over on the way.
struct RunToUndo {
    std::optional<JournaledRun> run;
    // What could not be believed of the runs newer than it (all runs, when there is none):
    // any of them may have been the one.
    std::vector<Failure> skipped;
};

// Where a path an undo is asked about lies: the identity of its folder, then of each folder
// above it up to the root of its file system.
std::vector<FolderIdentity> ancestryOf(const Folder& folder);

// Whether `run` worked on the folder of ancestry `ancestry` (ancestryOf()): one of its roots
// is that folder, or a root worked on with the folders below it is one above it; or the run
// noted the folder as one it worked in.
bool runHolds(const JournaledRun& run, const std::vector<FolderIdentity>& ancestry);

// The newest run journaled in `home` that replaced something (or was killed in a folder before
// it did, leaving perhaps a temporary there) and worked on `folder`
// (runHolds(), by identity), or the newest of all such without one; no run when there is
// none. A run that cannot be believed is never taken.
RunToUndo lastRunOn(const std::string& home, const Folder* folder);

// The run of `home` whose journal folder is named `id` ("run-…"); no run when there is none
// or it cannot be believed (what of it could not is in `skipped`).
RunToUndo runNamed(const std::string& home, const std::string& id);

// `newest` and the runs of `home` that overlapped it in time on a folder it worked on, and in
// turn the runs that overlapped those: the newest first. Two runs at once on one folder each
// keep what they found, so only undoing all of them in this order brings the folder back to
// what it was before the oldest began.
std::vector<JournaledRun> overlappingRuns(const std::string& home, const JournaledRun& newest);

// The roots an undo of `run` is known by: the run's own roots, or for a journal that names
// none, the folders it worked in.
std::vector<JournaledRoot> rootsOf(const JournaledRun& run);

} // namespace tarvelin
