#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvelin::formatter {

// How many folders above a file are looked in for headers and for a compile_commands.json:
// the tree a file belongs to is rarely deeper than that.
inline constexpr int kFoldersAbove = 8;

// Where the headers of one file are looked for, in the order a compiler would look: the
// include folders a compile_commands.json in the file's folder or above it names, the
// folders above the file and their include/ folders (as a tree's own -I options name them),
// then the system's default include path. Each folder is a path that ends in "/", either
// absolute or relative to the open folder the file's own headers are read from.
class IncludeSearch {
public:
    // The search for the file whose folder is `base` (relative to the open folder `fd`, or
    // absolute; "" for that folder itself).
    IncludeSearch(int fd, const std::string& base);

    // A header a source includes: `name` as written between the quotes or brackets, from
    // the header (or file) whose folder is `from`; quoted names are looked for in `from`
    // first. Its path, and whether it is one of the system's, or nothing when it is found
    // nowhere.
    struct Found {
        std::string path;
        bool system = false;
    };
    std::optional<Found> find(const std::string& name, bool quoted, const std::string& from) const;

    // The folders searched, in their order, and how many of them at the end are the system's.
    const std::vector<std::string>& folders() const { return folders_; }
    std::size_t systemFolders() const { return system_; }

private:
    // Whether `folder` + `name` is a regular file; each path is looked at once.
    bool isFile(const std::string& folder, const std::string& name) const;
    // Whether `folder` may hold an entry named `entry`: false only when its listing, read once,
    // shows it does not (or the folder is not there). A name is looked for in a dozen folders
    // or more, and most of them lack its first folder: one listing each spares those stats.
    bool mayHold(const std::string& folder, const std::string& entry) const;

    int fd_;
    std::vector<std::string> folders_;
    std::size_t system_ = 0;
    mutable std::unordered_map<std::string, bool> files_;
    // The names in each folder listed so far; none where the listing is not to be trusted
    // (a folder that could not be read, or one that matches names without regard to case).
    mutable std::unordered_map<std::string, std::optional<std::unordered_set<std::string>>>
        listings_;
};

// The include folders (-I, -isystem, -iquote, -idirafter) that the compile_commands.json
// text `json` names, made absolute by the "directory" of their entry; at most `most` of
// them, each once.
std::vector<std::string> compileCommandFolders(const std::string& json, std::size_t most);

// The system's default include path as the compiler searches it on Debian: GCC's own
// include folder of its newest version, /usr/local/include, the machine's multiarch folder
// and /usr/include, those that exist.
const std::vector<std::string>& systemIncludeFolders();

// The bytes of the regular file `name` (relative to the open folder `fd`, or absolute) when
// it is no larger than `largest`; a link is followed, as the compiler follows it.
std::optional<std::string> readSmallFile(int fd, const std::string& name, off_t largest);

// `path` with each "folder/../" removed where the folder is a name (not ".." itself), and
// each "./" dropped.
std::string lexicallyNormal(const std::string& path);

} // namespace tarvelin::formatter
