#pragma once

#include "core/content_digest.h"
#include "core/failure.h"
#include "core/file_bytes.h"
#include "core/folder.h"
#include "core/unique_fd.h"

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin {

// Everything of a file but its content, which a replace gives the new file: owner and group,
// permission bits, and the extended attributes (ACLs included, which the system keeps as
// attributes).
struct FileLikeness {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::vector<std::pair<std::string, std::string>> attributes;
    // The access and modification times, given to the new file only with keepTimes (an
    // undo puts a file back as it was; a tidied file is a new version, with a time of now).
    struct timespec accessed {};
    struct timespec modified {};
    bool keepTimes = false;

    // Reads them from the open file `file`; `path` names it in a failure.
    static Expected<FileLikeness> of(const OpenedFile& file, const std::string& path);
};

// Replaces the content of one file of an open folder without ever losing it: the new bytes
// go to a temporary file in the same folder, which is renamed over the original only once it
// is complete and holds the original's owner, group, permission bits and extended
// attributes. Until commit() succeeds the original stays byte for byte; a replace that is
// dropped or fails removes its temporary. Every step goes through the folder's descriptor,
// never through its path.
class SafeReplace {
public:
    // Starts replacing the entry `name` of `folder`, read as `original`. Refuses a file that
    // the user may not write (a file without any write permission bit counts as read-only for
    // every user, root included), a file with more than one hard link (its other names would
    // keep the old content), a file whose attributes cannot be read, and a file in a folder
    // the user may not write.
    static Expected<SafeReplace> begin(const Folder& folder, const std::string& name,
                                       const OpenedFile& original);

    // Starts replacing the entry `name` of `folder`, whose status was `replaced`, with a file
    // that is like `like` in everything but its content (a backup of `like`, say).
    static Expected<SafeReplace> beginLike(const Folder& folder, const std::string& name,
                                           const struct stat& replaced, const OpenedFile& like);

    // Starts writing a file `name` of `folder` that does not exist yet, like `like` in
    // everything but its content. Until commit() nothing bears that name; commit() refuses
    // to take it if something else took it meanwhile.
    static Expected<SafeReplace> beginNew(const Folder& folder, const std::string& name,
                                          const OpenedFile& like);

    // The same for a new file like `likeness` (an undo bringing back a removed file).
    static Expected<SafeReplace> beginNewAs(const Folder& folder, const std::string& name,
                                            FileLikeness likeness);

    SafeReplace(SafeReplace&& other) noexcept = default;
    SafeReplace& operator=(SafeReplace&&) = delete;
    ~SafeReplace();

    // Appends bytes to the new content.
    Status write(std::string_view bytes);

    // Has `keep` called with the digest of the new content (ContentDigest::text()) once it is
    // complete and the original was last seen unchanged, right before it takes the
    // original's place: a journal keeps the original then, so that only what is replaced is
    // kept. A failure `keep` gives back leaves the original as it is, and is the replace's
    // outcome; to go on whatever became of the keeping, `keep` gives back success.
    void beforeReplacing(std::function<Status(const std::string& digest)> keep) {
        beforeReplacing_ = std::move(keep);
    }

    // Has `take` called once the new content has taken the original's place, with the
    // replace's folder descriptor and the hidden name the original bears then: a journal
    // that gives back true has taken the original away (renamed it into the journal), so
    // that the replace does not remove it. Never called when the original is not replaced,
    // or went without an exchange (a file system that cannot exchange).
    void takeReplaced(std::function<bool(int folder, const std::string& hidden)> take) {
        takeReplaced_ = std::move(take);
    }

    // Has `told` called when the original was replaced without a write lease, the system
    // giving none there: a program that opened it meanwhile may have written into the file
    // that went away.
    void whenUnguarded(std::function<void()> told) { unguarded_ = std::move(told); }

    // The hidden name the new content is written under, which the original bears after the
    // exchange.
    const std::string& hiddenName() const { return tempName_; }

    // Finishes the new content, gives it the original's owner, group, attributes and
    // permission bits, and puts it in the original's place, unless the original was changed,
    // removed or replaced since its status was taken: then it stays as it is now. While it
    // swaps, a replace begun from the open original holds a write lease on it: one that
    // another program holds open is left (Reason::OpenElsewhere), and one that another
    // program opens during the swap is put back, so that no write lands in the file that
    // goes away. Where the system gives no lease, the replace goes on without it. For a new
    // file, gives it its name unless that name was taken meanwhile. An owner or group the
    // process may not give, or an attribute it may not set, leaves the original as it is.
    Status commit();

private:
    // What the new content goes to.
    enum class Target { Existing, New };

    static Expected<SafeReplace> start(const Folder& folder, const std::string& name,
                                       const struct stat& replaced, FileLikeness likeness,
                                       Target target);
    // Where the new content is written: the replace's own descriptor of the folder, the
    // file's name and path, and the temporary beside it, its name and descriptor.
    struct Place {
        UniqueFd folder;
        std::string name;
        std::string path;
        std::string tempName;
        UniqueFd fd;
    };
    SafeReplace(Place place, const struct stat& replaced, FileLikeness likeness, Target target);
    // Gives the new file the original's owner, attributes and permission bits.
    Status keepLikeness();
    // Gives the complete temporary the name of the file.
    Status putInPlace();
    // Exchanges the complete temporary with the original, which must still be there and be
    // as it was read; otherwise the original, or what took its place, stays.
    Status exchangeWithOriginal();
    // Puts the original back in place after an exchange, another program having opened it.
    Status putOriginalBack();
    // Keeps a descriptor of the original, whose write lease the replace takes while it swaps.
    void guard(const OpenedFile& original);
    Status flush();
    void discard();

    UniqueFd folder_;
    std::string name_;
    std::string path_;
    std::string tempName_;
    UniqueFd fd_;
    struct stat replaced_ {};
    FileLikeness likeness_;
    Target target_ = Target::Existing;
    std::string buffer_;
    ContentDigest digest_;
    std::function<Status(const std::string&)> beforeReplacing_;
    std::function<bool(int, const std::string&)> takeReplaced_;
    std::function<void()> unguarded_;
    // The original, open for its write lease; none for a new file.
    UniqueFd original_;
};

// For tests: called with the folder's descriptor and the file's name once the new content is
// complete and the original was last seen unchanged, right before the new content takes its
// place, so a test can remove, write or swap the original at that very moment. Null in the
// programs.
extern void (*beforePutInPlace)(int folder, const std::string& name);

// Writes the new content of a replace that `begun` started with `fill` and commits it; a
// replace that could not begin, or a fill that fails, leaves the original as it is.
Status writeAndCommit(Expected<SafeReplace> begun,
                      const std::function<Status(SafeReplace&)>& fill);

// Whether `now` is the status of the very file whose status was `read`, not written since:
// same device, inode, size, modification time and status change time. The change time moves
// with every write and every change of attributes, and no program can set it back.
bool unchangedSince(const struct stat& read, const struct stat& now);

} // namespace tarvelin
