#pragma once

#include "core/failure.h"

#include <set>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace tarvelin {

// Whether a folder is tidied alone or with the folders below it.
enum class FolderDepth { OneFolder, WithFoldersBelow };

// The folders a run over several paths tidies, each once, in the order found.
class FolderWalk {
public:
    explicit FolderWalk(FolderDepth depth) : depth_(depth) {}

    // Adds `folder` (a folder text, with its trailing "/") and, WithFoldersBelow, every
    // folder below it, depth first and each folder's own in listing order. Below it, symbolic
    // links are never followed and folders whose names start with "." are skipped. A folder
    // already added (by any path) is not added again. A folder below that cannot be read is
    // kept as a failure, and the walk goes on.
    void add(const std::string& folder);

    const std::vector<std::string>& folders() const { return folders_; }
    const std::vector<Failure>& failures() const { return failures_; }

private:
    // Whether the folder of status `device` and `inode` was not added before; marks it added.
    bool firstVisit(dev_t device, ino_t inode);
    // The folders directly below `folder`, opened as `fd`, in listing order.
    std::vector<std::string> subfolders(int fd, const std::string& folder);

    FolderDepth depth_;
    std::vector<std::string> folders_;
    std::vector<Failure> failures_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

} // namespace tarvelin
