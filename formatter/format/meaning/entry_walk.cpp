/*
 * Resolves a path one name at a time on O_PATH descriptors, so the owner and write checks apply to
 * the very entry the walk goes on from. walk keeps a Way; step takes one name off it and intoLink
 * puts the names of a link's target on it. A walk ends in endOnEntry when its last name was an
 * entry, or in endOnFolder when no name is left, as after "..". Depth decides how strict the
 * checks are: places inside the chosen folder skip those on owner and write bits. The step count
 * is shared by the walks of one EntryWalk and is not reset.
 */
#include "formatter/format/meaning/entry_walk.h"

#include "core/folder.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace tarvelin::formatter {
namespace {

// Links followed in one walk at most, as many as the kernel follows in one path.
constexpr int kMostLinks = 40;

// The names of `path` between its slashes, the last first (so that the next is at the
// back); empty names and "." left out.
std::vector<std::string> namesLastFirst(std::string_view path) {
    std::vector<std::string> names;
    std::size_t end = path.size();
    while (end > 0) {
        // For "a//b" the rounds give "b" (end 4), an empty name (end 2) and "a" (end 1), so
        // doubled and trailing slashes vanish and "foo/" walks like "foo".
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        const std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != ".") {
            names.emplace_back(name);
        }
        end = slash == std::string_view::npos ? 0 : slash;
    }
    return names;
}

// The entry `name` of the folder `at` as a descriptor that only names it (O_PATH), with its
// status; a link is not followed.
std::optional<Place> openEntry(int at, const char* name, int flags) {
    // O_PATH with O_NOFOLLOW opens a link as itself; with O_DIRECTORY in `flags`, a link or a file
    // fails instead. The status is then read from the descriptor, so both describe one entry even
    // if the name is swapped.
    UniqueFd fd(::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | flags));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        return std::nullopt;
    }
    return Place{std::move(fd), info, kOutside};
}

// What the link `fd` (O_PATH) points to.
std::optional<std::string> linkTarget(int fd) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(fd, "", target.data(), target.size());
    // readlinkat cuts a long target without an error, so a length that fills the buffer may be a
    // cut one and counts as failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// Whether the entry `fd` (O_PATH) has an access ACL, whose entries may let other users write
// what its group bits show; when that cannot be told, it counts as having one.
bool hasAccessAcl(int fd) {
    // The extended attribute calls on descriptors refuse an O_PATH one, so the entry is named
    // through /proc.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) {
        return true;
    }
    // Only these two errors say there is no ACL. Without /proc mounted, for instance, the error is
    // another one and the answer is true, the stricter side.
    return errno != ENODATA && errno != ENOTSUP;
}

// The group of `user` alone, if the user has one.
std::optional<gid_t> ownGroupOf(uid_t user) {
    std::vector<char> buffer(1 << 16);
    passwd account{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &account, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || account.pw_gid != user) {
        return std::nullopt;
    }
    // Copied because getgrgid_r below reuses the buffer that pw_name points into.
    const std::string name = account.pw_name;
    group own{};
    group* groupFound = nullptr;
    if (::getgrgid_r(account.pw_gid, &own, buffer.data(), buffer.size(), &groupFound) != 0 ||
        groupFound == nullptr || name != own.gr_name) {
        return std::nullopt;
    }
    // The user may be listed in the group; one other name is enough to make the group shared.
    for (char** member = own.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (name != *member) {
            return std::nullopt;
        }
    }
    return own.gr_gid;
}

} // namespace

const TrustedOwners& TrustedOwners::ofThisProcess() {
    static const TrustedOwners owners{::geteuid(), ownGroupOf(::geteuid())};
    return owners;
}

std::optional<Place> copyOf(const Place& place) {
    UniqueFd fd(::fcntl(place.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    return Place{std::move(fd), place.info, place.depth};
}

EntryWalk::EntryWalk(int chosen, const TrustedOwners& owners, std::size_t mostSteps)
    : owners_(owners), mostSteps_(mostSteps) {
    // When this fails, chosen_ keeps depth kOutside, so nothing counts as inside, and the owner
    // stays 0, which is root and believed already.
    if (auto place = openEntry(chosen, ".", O_DIRECTORY)) {
        chosen_ = std::move(*place);
        chosen_.depth = 0;
        chosenOwner_ = chosen_.info.st_uid;
    }
}

std::optional<Place> EntryWalk::placeAt(int fd, const char* path) const {
    ++steps_;
    auto place = openEntry(fd, path, O_DIRECTORY);
    // Compared by file identity, so "/" or a folder given by descriptor is recognised as the
    // chosen folder whatever path led to it.
    if (place && chosen_.fd.get() >= 0 && sameFile(place->info, chosen_.info)) {
        place->depth = 0;
    }
    return place;
}

std::optional<Place> EntryWalk::placeOf(int fd) const {
    return placeAt(fd, ".");
}

std::optional<Place> EntryWalk::root() const {
    return placeAt(AT_FDCWD, "/");
}

bool EntryWalk::trustedOwner(const struct stat& info) const {
    return info.st_uid == owners_.user || info.st_uid == 0 || info.st_uid == chosenOwner_;
}

bool EntryWalk::othersMayWrite(int fd, const struct stat& info) const {
    if ((info.st_mode & S_IWOTH) != 0) {
        return true;
    }
    // On an entry with an ACL the group bits show the ACL's mask, so a clear write bit also rules
    // out its named users and groups. Mode 0755 ends here; 0775 goes on to the group and ACL
    // checks.
    if ((info.st_mode & S_IWGRP) == 0) {
        return false;
    }
    // An empty ownGroup differs from every gid, so without a group of the user's own, group write
    // always counts as others writing.
    return owners_.ownGroup != info.st_gid || hasAccessAcl(fd);
}

std::optional<Passed> EntryWalk::refusedToPass(const Place& at) const {
    if (at.inside()) {
        return std::nullopt;
    }
    if (!trustedOwner(at.info)) {
        return Passed::OtherOwner;
    }
    if ((at.info.st_mode & S_ISVTX) == 0 && othersMayWrite(at.fd.get(), at.info)) {
        return Passed::OthersMayWrite;
    }
    return std::nullopt;
}

std::optional<Passed> EntryWalk::refusedToUse(const Reached& reached) const {
    if (!trustedOwner(reached.entry.info) || !trustedOwner(reached.holder.info)) {
        return Passed::OtherOwner;
    }
    if (othersMayWrite(reached.entry.fd.get(), reached.entry.info) ||
        othersMayWrite(reached.holder.fd.get(), reached.holder.info)) {
        return Passed::OthersMayWrite;
    }
    return std::nullopt;
}

std::optional<Place> EntryWalk::above(const Place& at) const {
    ++steps_;
    auto place = openEntry(at.fd.get(), "..", O_DIRECTORY);
    if (place) {
        // From depth 2 the folder above has depth 1; from depth 0 it is the chosen folder's
        // parent, hence outside.
        place->depth = at.depth > 0 ? at.depth - 1 : kOutside;
    }
    return place;
}

std::optional<Place> EntryWalk::entryOf(const Place& at, const std::string& name) const {
    ++steps_;
    auto place = openEntry(at.fd.get(), name.c_str(), 0);
    if (place) {
        const bool chosen = chosen_.fd.get() >= 0 && sameFile(place->info, chosen_.info);
        // Below an inside place, depth grows by one. From outside, only the chosen folder itself
        // gets depth 0, which is how an absolute path can come back inside.
        place->depth = at.inside() ? at.depth + 1 : chosen ? 0 : kOutside;
    }
    return place;
}

Walked EntryWalk::endOnFolder(Place at, Wanted wanted) const {
    if (wanted != Wanted::Folder) {
        return Passed::WrongType;
    }
    // A folder reached without a name of its own is checked against its parent as holder, and the
    // Reached carries an empty name.
    auto holder = above(at);
    if (!holder) {
        return Passed::Missing;
    }
    Reached reached{std::move(at), std::move(*holder), {}};
    if (reached.entry.inside()) {
        return reached;
    }
    if (auto refused = refusedToUse(reached)) {
        return *refused;
    }
    return reached;
}

Walked EntryWalk::endOnEntry(Place at, Place entry, std::string name, Wanted wanted) const {
    const bool folder = S_ISDIR(entry.info.st_mode);
    if (wanted == Wanted::Folder ? !folder : !S_ISREG(entry.info.st_mode)) {
        return Passed::WrongType;
    }
    Reached reached{std::move(entry), std::move(at), std::move(name)};
    // The chosen folder itself is inside while its holder is not, so the bits of its parent do not
    // matter here.
    if (reached.entry.inside() || reached.holder.inside()) {
        return reached;
    }
    if (auto refused = refusedToUse(reached)) {
        return *refused;
    }
    return reached;
}

std::optional<Walked> EntryWalk::intoLink(Way& way, const Place& link) const {
    const auto target = linkTarget(link.fd.get());
    if (!target) {
        return Passed::Missing;
    }
    // The count belongs to the walk, not to one chain of links: the 40th link is still followed,
    // the 41st ends the walk.
    if (++way.links > kMostLinks) {
        return Passed::TooManyLinks;
    }
    // With "c" left to walk and a target "a/b", rest becomes c, b, a; the back is taken first, so
    // the walk goes a, b, c.
    for (std::string& further : namesLastFirst(*target)) {
        way.rest.push_back(std::move(further));
    }
    // A relative target is walked from the folder that holds the link, where way.at still stands.
    // If the root cannot be opened, way.at is empty and walk ends on Missing.
    if ((*target)[0] == '/') {
        way.at = root();
    }
    return std::nullopt;
}

std::optional<Walked> EntryWalk::step(Way& way, Wanted wanted) const {
    // Checked before each name, and steps_ runs on from walk to walk, so once the bound is reached
    // later walks also end at their first name.
    if (steps_ >= mostSteps_) {
        return Passed::Missing;
    }
    std::string name = std::move(way.rest.back());
    way.rest.pop_back();
    if (name == "..") {
        // Nobody can swap the ".." of a folder: nothing is taken from the folder itself.
        way.at = above(*way.at);
        return std::nullopt;
    }
    // Asked before the entry is opened, as whoever may write the folder decides what the name
    // leads to.
    if (auto refused = refusedToPass(*way.at)) {
        return *refused;
    }
    auto entry = entryOf(*way.at, name);
    if (!entry) {
        return Passed::Missing;
    }
    // Links pass through here as well, before their target is read.
    if (!entry->inside() && !trustedOwner(entry->info)) {
        return Passed::OtherOwner;
    }
    if (S_ISLNK(entry->info.st_mode)) {
        return intoLink(way, *entry);
    }
    // A link never gets this far, so the entry ending a walk is the one the last link led to.
    if (way.rest.empty()) {
        return endOnEntry(std::move(*way.at), std::move(*entry), std::move(name), wanted);
    }
    if (!S_ISDIR(entry->info.st_mode)) {
        return Passed::Missing;
    }
    way.at = std::move(entry);
    return std::nullopt;
}

Walked EntryWalk::walk(const Place& from, std::string_view path, Wanted wanted) const {
    // The start is duplicated because the Way owns its place and replaces it at each step, while
    // `from` belongs to the caller.
    Way way{!path.empty() && path[0] == '/' ? root() : copyOf(from), namesLastFirst(path)};
    while (way.at && !way.rest.empty()) {
        if (auto ended = step(way, wanted)) {
            return std::move(*ended);
        }
    }
    if (!way.at) {
        return Passed::Missing;
    }
    return endOnFolder(std::move(*way.at), wanted);
}

Expected<OpenedFile> openReached(const Reached& file) {
    // An O_PATH descriptor cannot be read from, so the file is opened anew by name; the comparison
    // below ties the new descriptor to the entry that was checked.
    auto opened = openRegularFileAt(file.holder.fd.get(), file.name, file.name);
    if (opened && !sameFile(opened.value().info, file.entry.info)) {
        return Failure{file.name, Reason::ChangedWhileTidied};
    }
    return opened;
}

} // namespace tarvelin::formatter
