#pragma once

#include "core/failure.h"
#include "core/file_bytes.h"
#include "core/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace tarvelin::formatter {

// Whom the header search believes outside the folder it was chosen for: the user, root, and
// the user's own group; and the walk believes the owner of the chosen folder too, who may
// put any header beside the file already.
struct TrustedOwners {
    uid_t user = 0;
    // The group of the user alone, as systems that give each user a group of their own make
    // it (its number the user's, its name the user's, no member listed); none otherwise.
    std::optional<gid_t> ownGroup;

    // Those of this process, found once.
    static const TrustedOwners& ofThisProcess();
};

// Levels below the chosen folder of a place outside it.
inline constexpr int kOutside = -1;

// A folder a walk stands in: its descriptor (O_PATH), its status, and how many levels below
// the chosen folder it lies (0 for that folder itself), or kOutside.
struct Place {
    UniqueFd fd;
    struct stat info {};
    int depth = kOutside;

    bool inside() const { return depth != kOutside; }
};

// What a walk is for.
enum class Wanted : std::uint8_t { Folder, File };

// Why a walk gives nothing to use.
enum class Passed : std::uint8_t {
    Missing,        // no such entry, or the system refused to show it
    OtherOwner,     // outside the chosen folder, an entry of someone the walk does not believe
    OthersMayWrite, // outside, others may write the entry found, or the folder that holds it
    WrongType,      // not what was wanted: a folder, or a regular file (not a device or FIFO)
    TooManyLinks,   // more links than the kernel would follow: a loop
};

// An entry a walk found: the place it is (for a folder, the folder itself), the folder that
// holds it and its name there.
struct Reached {
    Place entry;
    Place holder;
    std::string name;
};

using Walked = std::variant<Reached, Passed>;

// Walks paths as the kernel resolves them, one entry at a time and never through a link by
// itself: a link's target is walked on in its place. So each entry is looked at before
// anything it leads to. In the chosen folder and below it only types are checked, since its
// files are the user's choice; outside it, every entry on the way (links included) must be
// the user's, root's or the chosen folder's owner's, and be taken from a folder others may
// not write unless it is sticky (where only the owner of an entry may swap it), and what the
// walk ends on must be one others may not write, in a folder others may not write, sticky or
// not: /tmp holds nothing the search reads.
class EntryWalk {
public:
    // The walk for the chosen folder `chosen` (an open folder), believing `owners`; past
    // `mostSteps` entries looked at in all, every walk ends at once, on Passed::Missing.
    EntryWalk(int chosen, const TrustedOwners& owners,
              std::size_t mostSteps = static_cast<std::size_t>(-1));

    // The chosen folder.
    const Place& chosen() const { return chosen_; }
    // The folder `fd` (AT_FDCWD: the working folder) as a place: inside when it is the
    // chosen folder, outside otherwise; no place when it cannot be opened.
    std::optional<Place> placeOf(int fd) const;

    // The entry `path` leads to from `from` (or from "/" when it is absolute), when it is
    // `wanted` and to be believed. A path that ends on a folder ("", ".", "..") is that folder.
    Walked walk(const Place& from, std::string_view path, Wanted wanted) const;

    // How many entries the walks have looked at so far.
    std::size_t steps() const { return steps_; }

private:
    // Where a walk is: the folder it stands in, the names still to walk (the next at the
    // back), and how many links it went through.
    struct Way {
        std::optional<Place> at;
        std::vector<std::string> rest;
        int links = 0;
    };

    // One name of `way` walked: ".." or an entry of the folder it stands in; the walk's end
    // when that is one.
    std::optional<Walked> step(Way& way, Wanted wanted) const;
    // The target of the link `link` put before the names `way` has still to walk, walked
    // from the root when it is absolute; the walk's end when there can be no more.
    std::optional<Walked> intoLink(Way& way, const Place& link) const;
    // The folder `path` of `fd` as a place, inside when it is the chosen folder.
    std::optional<Place> placeAt(int fd, const char* path) const;
    // The root folder as a place.
    std::optional<Place> root() const;
    bool trustedOwner(const struct stat& info) const;
    // Whether someone besides the user and root may write the entry `fd` of status `info`.
    bool othersMayWrite(int fd, const struct stat& info) const;
    // Why no entry may be taken from the folder `at`, outside the chosen one.
    std::optional<Passed> refusedToPass(const Place& at) const;
    // Why `reached`, outside the chosen folder, may not be used.
    std::optional<Passed> refusedToUse(const Reached& reached) const;
    // The folder above `at`, and its depth.
    std::optional<Place> above(const Place& at) const;
    // The entry `name` of `at`, not followed when it is a link.
    std::optional<Place> entryOf(const Place& at, const std::string& name) const;
    // The end of a walk on the folder `at`, reached by ".." or given as the start.
    Walked endOnFolder(Place at, Wanted wanted) const;
    // The end of a walk on the entry `name` of `at`.
    Walked endOnEntry(Place at, Place entry, std::string name, Wanted wanted) const;

    Place chosen_;
    TrustedOwners owners_;
    // The owner of the chosen folder.
    uid_t chosenOwner_ = 0;
    std::size_t mostSteps_;
    mutable std::size_t steps_ = 0;
};

// Opens the regular file `file` found by a walk for reading, from the folder that holds it,
// without following a link and without blocking: refused when the entry is no longer the
// file the walk found (someone swapped it meanwhile).
Expected<OpenedFile> openReached(const Reached& file);

// A second descriptor of `place`, with its status and depth.
std::optional<Place> copyOf(const Place& place);

} // namespace tarvelin::formatter
