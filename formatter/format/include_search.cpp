/*
 * Finds the file an #include line names by trying folders in a fixed order, relative to an open
 * folder descriptor. The constructor builds that order once: folders taken from
 * compile_commands.json files, then the base folder and those above it with their include folders,
 * then the compiler's and the system's. A lookup walks it and stops at the first regular file.
 * Lookups share two caches, folder listings and answers by path, so a path once asked about keeps
 * its answer for the life of the object. Folder paths end in "/" or are empty, meaning the open
 * folder, so names can be appended directly.
 */
#include "formatter/format/include_search.h"

#include "core/file_bytes.h"
#include "core/folder.h"

#include <algorithm>
#include <dirent.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <memory>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace tarvelin::formatter {
namespace {

// A compile_commands.json is read only up to this size: it is read for every file.
constexpr off_t kLargestCompileCommands = off_t{4} << 20;
// The include folders taken from it at most.
constexpr std::size_t kMostCompileCommandFolders = 64;

// A folder holding more entries than this is not listed: its stats cost less than its listing.
constexpr std::size_t kMostListedEntries = 8192;

// Whether the open folder `dir` may find a name under another case than its own: a folder of
// a file system that ignores case, or one marked so on a file system that can.
bool ignoresCase(int dir) {
    int flags = 0;
    // A failed call settles nothing, since many file systems do not know these flags: the type of
    // the file system decides then.
    if (::ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) {
        return true;
    }
    struct statfs info {};
    if (::fstatfs(dir, &info) != 0) {
        // Unknown counts as ignoring case: mayHold() then does without a listing and the file
        // itself is asked for, which is slower but misses nothing.
        return true;
    }
    // FAT, exFAT, NTFS, SMB, and FUSE (whose file systems may be any of these).
    constexpr long kCaseBlind[] = {MSDOS_SUPER_MAGIC, 0x2011BAB0, 0x5346544e, SMB_SUPER_MAGIC,
                                   0xFF534D42,        0xFE534D42, 0x65735546};
    return std::find(std::begin(kCaseBlind), std::end(kCaseBlind),
                     static_cast<long>(info.f_type)) != std::end(kCaseBlind);
}

// Whether `path` (relative to `fd`, or absolute) is a folder.
bool isFolder(int fd, const std::string& path) {
    struct stat info {};
    // fstatat() fails on an empty path, so "." stands for the folder of `fd`. Links are followed:
    // a link to a folder counts as one.
    return ::fstatat(fd, path.empty() ? "." : path.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
}

// `path` as a folder path ending in "/".
std::string asFolder(std::string path) {
    // Empty stays empty: a "/" added to it would turn the open folder into the root.
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path;
}

// The names in the folder at `path`.
std::vector<std::string> namesIn(const std::string& path) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

// The numbers of a version such as "12" or "4.9.2", for ordering; empty when it is none.
std::vector<int> versionOf(const std::string& name) {
    std::vector<int> parts;
    std::size_t at = 0;
    while (at < name.size()) {
        const std::size_t dot = std::min(name.find('.', at), name.size());
        const std::string part = name.substr(at, dot - at);
        // Six digits at most keep std::stoi within an int. "4.9.2" gives {4, 9, 2}, while one part
        // that is not a number makes the whole name no version.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
            part.size() > 6) {
            return {};
        }
        parts.push_back(std::stoi(part));
        at = dot + 1;
    }
    return parts;
}

// The machine's multiarch name, as Debian names its folders: x86_64-linux-gnu, say.
std::string multiarch() {
    utsname names{};
    if (::uname(&names) != 0) {
        return {};
    }
    std::string machine = names.machine;
    // The 32-bit x86 machines share one folder name: "i686" becomes "i386".
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") {
        machine = "i386";
    }
    // A folder that is there goes before the name put together below, as its ending may be another
    // than "-linux-gnu".
    for (const std::string& name : namesIn("/usr/lib/gcc")) {
        if (name.rfind(machine + "-linux-", 0) == 0) {
            return name;
        }
    }
    return machine + "-linux-gnu";
}

} // namespace

std::optional<std::string> readSmallFile(int fd, const std::string& name, off_t largest) {
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one: what kind of file it is shows only after the
    // open.
    const int opened = ::openat(fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (opened < 0) {
        return std::nullopt;
    }
    OpenedFile file{UniqueFd(opened), {}};
    // Asked of the descriptor, not the name, so the file checked is the file read even if the name
    // changes hands meanwhile. Exactly `largest` bytes still pass.
    if (::fstat(opened, &file.info) != 0 || !S_ISREG(file.info.st_mode) ||
        file.info.st_size > largest) {
        return std::nullopt;
    }
    auto bytes = FileBytes::readAll(file, name);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes.value().view());
}

// Works on the text alone, without following links. "src/../inc/a.h" gives "inc/a.h", "../x" keeps
// its "..", "/../x" gives "/x", and "a/../" gives "", the open folder. A "/" at the end is kept
// unless no part is left before it.
std::string lexicallyNormal(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    const bool absolute = !path.empty() && path[0] == '/';
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, slash - at);
        // A ".." takes back the part before it, but not another "..": "../../x" has to keep both.
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
        } else if (!part.empty() && part != "." && !(part == ".." && absolute)) {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string normal = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        normal += (i > 0 ? "/" : "") + parts[i];
    }
    if (path.size() > 1 && path.back() == '/' && !parts.empty()) {
        normal += '/';
    }
    return normal;
}

// Gives distinct folders in the order they first appear, at most `most`. A relative one is taken
// from the last "directory" read before it: after "/w/build", the option "-I../inc" gives
// "/w/inc/".
std::vector<std::string> compileCommandFolders(const std::string& json, std::size_t most) {
    // The words between quotes, commas, brackets, braces, colons and white space: enough for
    // the keys and for the options of "command" and "arguments" alike.
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, which would otherwise be left out.
    for (const char c : json + " ") {
        if (std::string_view(" \t\r\n\",[]{}:").find(c) != std::string_view::npos) {
            if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        } else if (c != '\\') {
            word += c;
        }
    }
    std::vector<std::string> folders;
    std::set<std::string> seen;
    std::string directory;
    for (std::size_t i = 0; i < words.size() && folders.size() < most; ++i) {
        const std::string& w = words[i];
        std::string folder;
        if (w == "directory" && i + 1 < words.size()) {
            directory = asFolder(words[++i]);
            continue;
        }
        if ((w == "-I" || w == "-isystem" || w == "-iquote" || w == "-idirafter") &&
            i + 1 < words.size()) {
            folder = words[++i];
        } else if (w.size() > 2 && w.rfind("-I", 0) == 0) {
            folder = w.substr(2);
        } else {
            continue;
        }
        // Words are never empty, and "-I" alone does not reach the branch that cuts it off, so
        // there is a first character to look at.
        if (folder[0] != '/') {
            folder = directory + folder;
        }
        folder = asFolder(lexicallyNormal(folder));
        if (seen.insert(folder).second) {
            folders.push_back(folder);
        }
    }
    return folders;
}

// Worked out at the first call and kept for the life of the process.
const std::vector<std::string>& systemIncludeFolders() {
    static const std::vector<std::string> folders = [] {
        const std::string arch = multiarch();
        std::vector<std::string> candidates;
        std::string newest;
        std::vector<int> newestVersion;
        for (const std::string& name : namesIn("/usr/lib/gcc/" + arch)) {
            const std::vector<int> version = versionOf(name);
            // Compared number by number, so {12} is above {9}, where the texts "12" and "9" would
            // sort the other way.
            if (!version.empty() && version > newestVersion) {
                newest = name;
                newestVersion = version;
            }
        }
        if (!newest.empty()) {
            candidates.push_back("/usr/lib/gcc/" + arch + "/" + newest + "/include/");
        }
        candidates.insert(candidates.end(),
                          {"/usr/local/include/", "/usr/include/" + arch + "/", "/usr/include/"});
        std::vector<std::string> existing;
        std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(existing),
                     [](const std::string& folder) { return isFolder(AT_FDCWD, folder); });
        return existing;
    }();
    return folders;
}

IncludeSearch::IncludeSearch(int fd, const std::string& base) : fd_(fd) {
    std::set<std::string> seen;
    // The first place a folder gets is the one it keeps, so a folder named again later does not
    // move down the order.
    const auto add = [&](const std::string& folder) {
        if (seen.insert(folder).second) {
            folders_.push_back(folder);
        }
    };
    std::string above = base;
    std::vector<std::string> tree;
    for (int level = 0; level <= kFoldersAbove; ++level) {
        if (!isFolder(fd, above)) {
            break;
        }
        // These folders are added during the climb while `tree` waits for its end, so a
        // compile_commands.json found several levels up still goes before the base folder itself.
        if (const auto json =
                readSmallFile(fd, above + "compile_commands.json", kLargestCompileCommands)) {
            for (const std::string& folder :
                 compileCommandFolders(*json, kMostCompileCommandFolders)) {
                add(folder);
            }
        }
        tree.push_back(above);
        if (isFolder(fd, above + "include")) {
            tree.push_back(above + "include/");
        }
        // The root is its own parent: climbing on would only repeat it.
        if (!above.empty() && above[0] == '/' && lexicallyNormal(above) == "/") {
            break;
        }
        // "" is the open folder itself, and stays a folder path as it is.
        above = lexicallyNormal(above + "../");
    }
    for (const std::string& folder : tree) {
        add(folder);
    }
    for (const std::string& folder : systemIncludeFolders()) {
        add(folder);
        ++system_;
    }
}

// False means the entry is surely not in the folder; true only means that the file has to be asked
// for. The folder is listed at the first question and the result kept, no listing included, so a
// folder that cannot be listed is not tried again.
bool IncludeSearch::mayHold(const std::string& folder, const std::string& entry) const {
    if (entry.empty() || entry == "." || entry == "..") {
        return true;
    }
    auto listed = listings_.find(folder);
    if (listed == listings_.end()) {
        std::optional<std::unordered_set<std::string>> names;
        const int dir = ::openat(fd_, folder.empty() ? "." : folder.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        // Other errors leave `names` without a value: a folder that may not be read can still let
        // a known name be opened.
        if (dir < 0 && (errno == ENOENT || errno == ENOTDIR)) {
            // Nothing is found below a folder that is not there.
            names.emplace();
        } else if (dir >= 0 && !ignoresCase(dir)) {
            // From here the stream owns `dir` and closes it; only when fdopendir() fails does it
            // have to be closed by hand.
            const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(dir), ::closedir);
            if (stream) {
                names.emplace();
                // readdir() returns null both at the end and on an error, and only errno tells
                // them apart. A listing cut short is thrown away, as it would deny names that
                // exist.
                errno = 0;
                while (const dirent* found = ::readdir(stream.get())) {
                    if (names->size() == kMostListedEntries) {
                        names.reset();
                        break;
                    }
                    names->emplace(found->d_name);
                }
                if (errno != 0) {
                    names.reset();
                }
            } else {
                ::close(dir);
            }
        } else if (dir >= 0) {
            ::close(dir);
        }
        listed = listings_.emplace(folder, std::move(names)).first;
    }
    return !listed->second || listed->second->contains(entry);
}

bool IncludeSearch::isFile(const std::string& folder, const std::string& name) const {
    std::string path = folder + name;
    if (const auto known = files_.find(path); known != files_.end()) {
        return known->second;
    }
    bool file = false;
    // Only the first part is looked up, "sys" for "sys/stat.h", so one listing can rule out many
    // names without a system call each. An absolute name gives an empty part, which mayHold() lets
    // through.
    if (mayHold(folder, name.substr(0, name.find('/')))) {
        struct stat info {};
        file = ::fstatat(fd_, path.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode);
    }
    files_.emplace(std::move(path), file);
    return file;
}

// An absolute name is tried as it stands and nowhere else. A quoted one is tried in `from` first,
// which must be empty or end in "/", and then like any other in the order of folders_.
std::optional<IncludeSearch::Found> IncludeSearch::find(const std::string& name, bool quoted,
                                                        const std::string& from) const {
    if (!name.empty() && name[0] == '/') {
        return isFile("", name) ? std::optional<Found>(Found{name, false}) : std::nullopt;
    }
    if (quoted && isFile(from, name)) {
        return Found{lexicallyNormal(from + name), false};
    }
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        if (isFile(folders_[i], name)) {
            // The flag is true for the last system_ places: with ten folders and a system_ of 3,
            // for indexes 7 to 9. The path is normalized so that different spellings of it, such
            // as "a/../b.h" and "b.h", come out the same.
            return Found{lexicallyNormal(folders_[i] + name), i + system_ >= folders_.size()};
        }
    }
    return std::nullopt;
}

} // namespace tarvelin::formatter
