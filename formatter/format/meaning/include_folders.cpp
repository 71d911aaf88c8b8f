/*
 * Works out header and .pc folders as plain path strings ending in "/". compileCommandFolders
 * picks them out of JSON text with JsonWords, a splitter without any notion of structure, and
 * tidies them with lexicallyNormal, which never looks at the disk. The other two build their lists
 * from the machine's multiarch name; systemIncludeFolders also reads the GCC folder and keeps its
 * list for the life of the process. Only systemIncludeFolders checks that its folders exist;
 * callers of the others have to expect missing ones.
 */
#include "formatter/format/meaning/include_folders.h"

#include "core/file_bytes.h"
#include "core/folder.h"
#include "core/unique_fd.h"
#include "formatter/format/meaning/build_files.h"

#include <algorithm>
#include <dirent.h>
#include <cerrno>
#include <cstdlib>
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

// Whether `path` (relative to `fd`, or absolute) is a folder.
bool isFolder(int fd, const std::string& path) {
    struct stat info {};
    // The flags are 0, so a link to a folder counts as a folder.
    return ::fstatat(fd, path.empty() ? "." : path.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
}

// `path` as a folder path ending in "/".
std::string asFolder(std::string path) {
    // "" stays "", since a slash would turn the relative start folder into the root.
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
        // min turns "not found" into the end of the text, so the last part is cut like the others:
        // "4.9.2" gives 4, 9 and 2.
        const std::size_t dot = std::min(name.find('.', at), name.size());
        const std::string part = name.substr(at, dot - at);
        // At most six digits keep std::stoi within an int. A name such as "12-cross" fails as a
        // whole rather than giving 12.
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
    // i486, i586 and i686 share one folder name, with i386 in it.
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") {
        machine = "i386";
    }
    // An installed GCC folder gives the exact name, which may end in something other than "gnu";
    // the fallback below serves when there is none.
    for (const std::string& name : namesIn("/usr/lib/gcc")) {
        if (name.rfind(machine + "-linux-", 0) == 0) {
            return name;
        }
    }
    return machine + "-linux-gnu";
}

// The words of a compile_commands.json text one after the other: the runs between quotes,
// commas, brackets, braces, colons and white space, backslashes left out. Enough for the keys
// and for the options of "command" and "arguments" alike.
class JsonWords {
public:
    explicit JsonWords(std::string_view text) : text_(text) {}

    // The next word, or nothing past the last.
    std::optional<std::string> next() {
        std::string word;
        for (; at_ < text_.size(); ++at_) {
            const char c = text_[at_];
            // `"command": "gcc -Iinc -c a.c"` comes out as command, gcc, -Iinc, -c and a.c. Keys
            // and values look alike to the caller, and a path with a space in it falls into two
            // words.
            if (std::string_view(" \t\r\n\",[]{}:").find(c) == std::string_view::npos) {
                if (c != '\\') {
                    word += c;
                }
            } else if (!word.empty()) {
                ++at_;
                return word;
            }
        }
        return word.empty() ? std::nullopt : std::optional<std::string>(std::move(word));
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::string lexicallyNormal(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    const bool absolute = !path.empty() && path[0] == '/';
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, slash - at);
        // A name before ".." is taken back, so "a/b/../c" gives "a/c". With nothing to take back,
        // ".." is kept in a relative path ("../../x" stays) and dropped in an absolute one
        // ("/../x" gives "/x").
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
    // The slash is kept only when a name is left: "a/b/../" gives "a/", but "a/../" gives "", the
    // start folder itself and not the root.
    if (path.size() > 1 && path.back() == '/' && !parts.empty()) {
        normal += '/';
    }
    return normal;
}

std::vector<std::string> compileCommandFolders(const std::string& json, std::size_t most) {
    JsonWords words(json);
    std::vector<std::string> folders;
    std::set<std::string> seen;
    std::string directory;
    while (folders.size() < most) {
        const std::optional<std::string> word = words.next();
        if (!word) {
            break;
        }
        std::optional<std::string> folder;
        if (*word == "directory") {
            // Holds for the relative folders read after it, until the next "directory". If the
            // text ends here, the earlier one stays.
            directory = asFolder(words.next().value_or(directory));
            continue;
        }
        // These options take the next word as their folder; the branch below handles "-Iinc"
        // written in one word.
        if (*word == "-I" || *word == "-isystem" || *word == "-iquote" || *word == "-idirafter") {
            folder = words.next();
        } else if (word->size() > 2 && word->rfind("-I", 0) == 0) {
            folder = word->substr(2);
        }
        if (!folder) {
            continue;
        }
        // Neither branch gives an empty folder, so the first character exists. With directory
        // "/b/", "../inc" becomes "/b/../inc" and then "/inc/".
        if ((*folder)[0] != '/') {
            folder = directory + *folder;
        }
        *folder = asFolder(lexicallyNormal(*folder));
        // Compared after tidying, so two spellings of one path take up one place of `most`.
        if (seen.insert(*folder).second) {
            folders.push_back(std::move(*folder));
        }
    }
    return folders;
}

std::vector<std::string> pkgConfigSearchFolders() {
    std::vector<std::string> folders;
    const char* path = std::getenv("PKG_CONFIG_PATH");
    for (std::string_view rest = path != nullptr ? path : ""; !rest.empty();) {
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        // Empty and relative pieces are passed over: "/a::b:/c" gives "/a/" and "/c/".
        if (colon > 0 && rest[0] == '/') {
            folders.push_back(asFolder(std::string(rest.substr(0, colon))));
        }
        // The last piece has no colon after it, so the prefix is held to what is left.
        rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
    const std::string arch = multiarch();
    folders.insert(folders.end(),
                   {"/usr/local/lib/" + arch + "/pkgconfig/", "/usr/local/lib/pkgconfig/",
                    "/usr/local/share/pkgconfig/", "/usr/lib/" + arch + "/pkgconfig/",
                    "/usr/lib/pkgconfig/", "/usr/share/pkgconfig/"});
    return folders;
}

const std::vector<std::string>& systemIncludeFolders() {
    // Found on the first call only; a compiler installed later is not noticed by a running
    // process.
    static const std::vector<std::string> folders = [] {
        const std::string arch = multiarch();
        std::vector<std::string> candidates;
        std::string newest;
        std::vector<int> newestVersion;
        for (const std::string& name : namesIn("/usr/lib/gcc/" + arch)) {
            const std::vector<int> version = versionOf(name);
            // Versions compare number by number, so 12 beats 4.9.2, which as text would sort the
            // other way. The empty start value is less than any version.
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

} // namespace tarvelin::formatter
