#pragma once

#include "formatter/format/meaning/entry_walk.h"
#include "formatter/format/meaning/include_folders.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvelin::formatter {

// How many folders above a file are looked in for headers and for a compile_commands.json:
// the tree a file belongs to is rarely deeper than that.
inline constexpr int kFoldersAbove = 8;

// How many headers are read for their macros at most, of the tree, of the system and of the
// pkg-config packages apart,
// and how large each may be: a file and what it includes rarely come near either. A header
// is read into tokens whole, some 50 bytes a token while it is read.
inline constexpr std::size_t kMostHeaders = 64;
inline constexpr off_t kLargestHeader = off_t{2} << 20;
// The largest compile_commands.json read: one is read for every file formatted.
inline constexpr off_t kLargestCompileCommandsFile = off_t{4} << 20;
// The pkg-config .pc files read for one file at most, and the largest read: a header's
// package and those it requires are a dozen at the most.
inline constexpr std::size_t kMostPkgConfigFiles = 32;
inline constexpr off_t kLargestPkgConfigFile = off_t{64} << 10;

// What one file's header search may do at most. Real sources stay far below each bound; a
// hostile tree (headers of megabytes of #include lines, dozens of include folders) meets
// them within half a second of processor time and some 200 MiB.
struct SearchBounds {
    // Names of headers looked for, each name once for the place it is looked for from.
    std::size_t names = 10'000;
    // Entries looked at on the file system: each step of a walk, each folder listed.
    std::size_t steps = 100'000;
    // Headers read, of the tree, of the system and of the packages apart.
    std::size_t headers = kMostHeaders;
    // The largest header read.
    off_t largestHeader = kLargestHeader;
    // Bytes read, of the tree, of the system and of the packages apart: the macros of a MiB of #define lines
    // take some 10 MiB to hold. A header that would take a side past it is passed over;
    // smaller ones after it are still read.
    off_t bytes = off_t{8} << 20;
    // Bytes of compile_commands.json files read, in the same way; each is read for the
    // include folders it names alone.
    off_t compileCommandsBytes = off_t{16} << 20;
};

// A bound of SearchBounds that a search reached: past `names` or `steps` it stopped; past
// `headers` of one side it read no more of that side, and at `bytes` it passed over what
// did not fit, as it passes over a file larger than the largest it reads.
enum class SearchBound : std::uint8_t {
    Names,
    Steps,
    TreeHeaders,
    SystemHeaders,
    TreeBytes,
    SystemBytes,
    CompileCommandsBytes,
    LargeHeader,
    LargeCompileCommands,
    PkgConfigFiles,
    PackageHeaders,
    PackageBytes,
    LargePkgConfigFile,
};

// The bounds one search reached.
class SearchCut {
public:
    void add(SearchBound bound) { reached_ |= bit(bound); }
    bool has(SearchBound bound) const { return (reached_ & bit(bound)) != 0; }
    bool any() const { return reached_ != 0; }
    // Whether the search looks for nothing more.
    bool stopped() const { return has(SearchBound::Names) || has(SearchBound::Steps); }
    void addAll(const SearchCut& other) { reached_ |= other.reached_; }

private:
    static unsigned bit(SearchBound bound) { return 1U << static_cast<unsigned>(bound); }
    unsigned reached_ = 0;
};

// Where the headers of one file are looked for, in this order: the folder of the file and
// the folders above it with their include/ folders (as a tree's own -I options name them),
// then the include folders a compile_commands.json or an IDE's project file (Keil, IAR,
// Eclipse CDT) in one of those names, then the system's default include path; each folder
// once. A header found in none of them is looked for as a build would find it: a quoted
// one in the folders beside its includer's folder and beside the one above (newlib's
// libm/math/ includes "fdlibm.h" of libm/common/), then in the include folders of the
// pkg-config package it may belong to, read from the .pc files themselves, whose folders
// are searched from then on, after the system's. Outside the file's own folder (the chosen one),
// folders and files are walked to and read only when EntryWalk believes them: what another
// user may have put there is passed over. Each folder is a path that ends in "/", either
// absolute or relative to the open folder the search was made with.
class IncludeSearch {
public:
    // The search for the file whose folder is `base` (relative to the open folder `fd`, or
    // absolute; "" for that folder itself), within `bounds`.
    IncludeSearch(int fd, const std::string& base, const SearchBounds& bounds = {});

    // A header a source includes: `name` as written between the quotes or brackets, from
    // the header (or file) whose folder is `from`; quoted names are looked for in `from`
    // first. Its path, whether it is one of the system's or of a pkg-config package's, and
    // the entry the walk found, or nothing when it is found nowhere (or the search has
    // stopped).
    struct Found {
        std::string path;
        bool system = false;
        std::shared_ptr<const Reached> file;
        bool package = false;
    };
    std::optional<Found> find(const std::string& name, bool quoted, const std::string& from) const;

    // The bytes of a header found, unless it is larger than the largest header, or its side
    // (the tree's, the system's or the packages') has read its headers already or has no
    // room for its bytes.
    std::optional<std::string> read(const Found& found) const;

    // The folders searched, in their order: the tree's, then the system's (as many as
    // systemFolders() tells), then those of the packages found so far.
    const std::vector<std::string>& folders() const { return folders_; }
    std::size_t systemFolders() const { return system_; }

    // The bounds reached so far; `stop` adds one its caller reached (too many names).
    const SearchCut& cut() const { return cut_; }
    void stop(SearchBound bound) const { cut_.add(bound); }

private:
    // A folder searched, or one a quoted name is looked for from.
    struct SearchFolder {
        std::string path;
        Place place;
    };

    // The folders of the tree (those of `base` and above, and their include/ folders), and
    // those its compile_commands.json and project files name, in `tree` and `build`.
    void addTreeFolders(const std::string& base, std::vector<SearchFolder>& tree,
                        std::vector<SearchFolder>& build);
    // The include folders the project files in the folder `above` (the place `here`) name.
    void addProjectFolders(const std::string& above, const Place& here,
                           std::vector<SearchFolder>& build);
    // The folder `path` as a place to search, added to `into` when it is one to believe.
    void addFolder(std::string path, std::vector<SearchFolder>& into) const;
    // The header `name` in the search folders from the `first` on.
    std::optional<Found> inFolders(const std::string& name, std::size_t first) const;
    // The header `name` in a folder beside the folder `from`, or beside the one above it.
    std::optional<Found> inSiblings(const std::string& name, const std::string& from) const;
    // The header `name` in a folder beside `folder` (a path ending in "/").
    std::optional<Found> besideFolder(const std::string& name, const std::string& folder) const;
    // Adds the include folders of the packages `name` may belong to when one of them holds
    // it; whether any were added.
    bool addPackageFolders(const std::string& name) const;
    // The include folders of the packages whose .pc files are named like `name`'s first
    // name, and of those they require.
    std::vector<SearchFolder> packageFoldersFor(const std::string& name) const;
    // The package's folders of the .pc file `entry` in the folder `pcFolder`, and of those
    // it requires, into `folders`, each .pc file and folder once (`read` holds their
    // paths), as long as .pc files may be read.
    void addPackage(const std::string& entry, const std::string& pcFolder,
                    std::vector<SearchFolder>& folders, std::set<std::string>& read) const;
    // The pkg-config folders of this machine and PKG_CONFIG_PATH, each a path and a place.
    const std::vector<SearchFolder>& pkgConfigFolders() const;
    // The entry `path` (relative to the open folder, or absolute) leads to.
    Walked walkTo(const std::string& path, Wanted wanted) const;
    // The folder `path` as a place to look in, when it is one to believe.
    std::optional<Place> folderAt(const std::string& path) const;
    // The bytes of the file `file` of one side (the tree's, the system's, the packages', or
    // a build's compile_commands.json, project or .pc file), within the bounds of that side;
    // a file larger than `largest` is passed over, and the search cut by `tooLarge`.
    std::optional<std::string> readWithin(const Reached& file, std::size_t side, off_t largest,
                                          SearchBound tooLarge) const;
    // The file `name` in the folder `folder`, when there is one to believe.
    std::shared_ptr<const Reached> fileIn(const Place& folder, const std::string& name) const;
    // The folder `from`, as a place quoted names are looked for from.
    const Place* fromPlace(const std::string& from) const;
    // Whether `folder` may hold an entry named `entry`: false only when its listing, read once,
    // shows it does not. A name is looked for in a dozen folders or more, and most of them
    // lack its first folder: one listing each spares those walks.
    bool mayHold(const Place& folder, const std::string& entry) const;
    // The names in `folder`, when it can be listed whole within the bounds on listing.
    std::optional<std::unordered_set<std::string>> listingOf(const Place& folder) const;
    // The names in `folder` as listed once for the whole search; none where its listing is
    // not to be trusted.
    const std::unordered_set<std::string>* namesOf(const Place& folder) const;
    // Whether the search has stopped, a bound on the steps included.
    bool stopped() const;

    SearchBounds bounds_;
    EntryWalk walk_;
    // The open folder the search was made with, where relative paths start.
    std::optional<Place> start_;
    // The folders searched; the folders of pkg-config packages are added as they are found.
    mutable std::vector<std::string> folders_;
    mutable std::vector<Place> places_;
    std::size_t system_ = 0;
    mutable std::size_t packages_ = 0;
    mutable std::optional<std::vector<SearchFolder>> pkgConfigFolders_;
    // How many .pc files were read, and the include folders of the packages of each first
    // name of a header looked for there, those not searched yet.
    mutable std::size_t pcFilesRead_ = 0;
    mutable std::unordered_map<std::string, std::vector<SearchFolder>> packageFolders_;
    mutable SearchCut cut_;
    // Headers read, of the tree, the system and the packages; bytes read, of those and of
    // the compile_commands.json, project and .pc files.
    mutable std::size_t headersRead_[3] = {0, 0, 0};
    mutable off_t bytesRead_[4] = {0, 0, 0, 0};
    // Paths looked at and found to hold no file to read, by folder identity and name.
    mutable std::unordered_set<std::string> missing_;
    // The folders quoted names were looked for from, by path; none where it is not one.
    mutable std::unordered_map<std::string, std::optional<Place>> fromPlaces_;
    // The names in each folder listed so far, by identity; none where the listing is not to
    // be trusted (a folder that could not be read, one that matches names without regard to
    // case, or one listed past the bound on names listed).
    mutable std::unordered_map<std::string, std::optional<std::unordered_set<std::string>>>
        listings_;
    mutable std::size_t namesListed_ = 0;
    mutable std::size_t listed_ = 0;
};


} // namespace tarvelin::formatter
