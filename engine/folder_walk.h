#pragma once

#include "core/failure.h"
#include "core/folder.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace tarvelin {

// Whether a folder is tidied alone or with the folders below it.
enum class FolderDepth { OneFolder, WithFoldersBelow };

// One folder a walk found: how messages name it, and how it is reached again.
struct WalkedFolder {
    // Marks a folder named by the user, which has no folder above it in the walk.
    static constexpr std::size_t kNamed = static_cast<std::size_t>(-1);

    // Its folder text, with its trailing "/".
    std::string path;
    // The folder above it among the walk's folders, or kNamed.
    std::size_t above = kNamed;
    // Its entry's name in the folder above; empty for a named folder.
    std::string name;
    // Its identity when the walk saw it.
    dev_t device = 0;
    ino_t inode = 0;
    // Whether the walk could open it; a named folder it could not is left to the batch, which
    // tells why as the window does.
    bool opened = true;
};

// The folders a run over several paths tidies, each once, in the order found. Each folder
// below a named one is reached again only from the folder above it, by name, never through a
// link and only while it is the very folder the walk saw, so that nothing another user swaps
// into the tree meanwhile (a link to a folder elsewhere, another folder moved in) is reached.
class FolderWalk {
public:
    explicit FolderWalk(FolderDepth depth) : depth_(depth) {}

    // Adds `folder` (a folder text, with its trailing "/") and, WithFoldersBelow, every
    // folder below it, depth first and each folder's own in listing order. Below it, symbolic
    // links are never followed and folders whose names start with "." are skipped. A folder
    // already added (by any path) is not added again. A folder below that cannot be read is
    // kept as a failure, and the walk goes on. A named folder is kept open for open().
    void add(const std::string& folder);

    const std::vector<WalkedFolder>& folders() const { return folders_; }
    const std::vector<Failure>& failures() const { return failures_; }

    // Opens the walk's folder `index` again: a named one through the descriptor kept since
    // the walk, one below from the folder above it. A folder whose entry is now a link, or
    // another folder than the walk saw, is refused as swapped (Reason::FolderSwapped).
    Expected<Folder> open(std::size_t index) const;

private:
    // Whether the folder of status `device` and `inode` was not added before; marks it added.
    bool firstVisit(dev_t device, ino_t inode);
    // The folders directly below `folder`, the walk's folder `index`, in listing order.
    std::vector<WalkedFolder> subfolders(const Folder& folder, std::size_t index);

    FolderDepth depth_;
    std::vector<WalkedFolder> folders_;
    std::vector<Failure> failures_;
    std::set<std::pair<dev_t, ino_t>> visited_;
    // The named folders, open since the walk, by their index in folders_.
    std::map<std::size_t, Folder> named_;
};

} // namespace tarvelin
