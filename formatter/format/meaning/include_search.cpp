/*
 * Finds the file an #include names and reads it within fixed bounds. The constructor gathers
 * folders in search order: the tree's, then those of build files, then the system's. Package
 * folders join at the end when find fails elsewhere. Paths go through one EntryWalk, whose steps
 * count together with the listings against one bound; stopped and readWithin note in cut_ which
 * bound was met. Listings, misses and resolved folders are cached, so the search takes the disk to
 * stay as first seen. The const methods fill these caches and may append to folders_.
 */
#include "formatter/format/meaning/include_search.h"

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

// The include folders taken from one compile_commands.json at most.
constexpr std::size_t kMostCompileCommandFolders = 64;

// The include folders taken from the project files of one folder at most, and how many of
// those files are read there.
constexpr std::size_t kMostProjectFolders = 64;
constexpr std::size_t kMostProjectFiles = 4;
// Folders beside a folder that are looked in for a quoted header at most.
constexpr std::size_t kMostSiblings = 64;

// A folder holding more entries than this is not listed: its walks cost less than its listing.
constexpr std::size_t kMostListedEntries = 8192;
// Names listed in all the folders of one search at most; folders listed after are looked in
// name by name.
constexpr std::size_t kMostNamesListed = 65'536;

// Whether the open folder `dir` may find a name under another case than its own: a folder of
// a file system that ignores case, or one marked so on a file system that can.
bool ignoresCase(int dir) {
    int flags = 0;
    // A failing ioctl settles nothing, as many file systems lack these flags; the kind of file
    // system decides then.
    if (::ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) {
        return true;
    }
    struct statfs info {};
    // When it cannot be told, the folder counts as ignoring case: it is then not listed and names
    // are tried one by one, which costs more but misses nothing.
    if (::fstatfs(dir, &info) != 0) {
        return true;
    }
    // FAT, exFAT, NTFS, SMB, and FUSE (whose file systems may be any of these).
    constexpr long kCaseBlind[] = {MSDOS_SUPER_MAGIC, 0x2011BAB0, 0x5346544e, SMB_SUPER_MAGIC,
                                   0xFF534D42,        0xFE534D42, 0x65735546};
    return std::find(std::begin(kCaseBlind), std::end(kCaseBlind),
                     static_cast<long>(info.f_type)) != std::end(kCaseBlind);
}

// What a search reads: the tree's headers, the system's, the packages', and the
// compile_commands.json, project and .pc files.
enum Side : std::size_t { kTree, kSystem, kPackage, kBuild };

} // namespace

// The descriptor opened for `base` lives only until walk_ is built, which opens its own from it.
// start_ is made with walk_, so walk_ has to be declared before it. walk_ is centred on `base`,
// while relative paths start at `fd`; that is why `base` is put before the names looked up later.
IncludeSearch::IncludeSearch(int fd, const std::string& base, const SearchBounds& bounds)
    : bounds_(bounds),
      walk_(UniqueFd(::openat(fd, base.empty() ? "." : base.c_str(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC))
                .get(),
            TrustedOwners::ofThisProcess(), bounds.steps),
      start_(walk_.placeOf(fd)) {
    std::vector<SearchFolder> tree;
    std::vector<SearchFolder> build;
    addTreeFolders(base, tree, build);
    std::vector<SearchFolder> system;
    for (const std::string& folder : systemIncludeFolders()) {
        if (auto place = folderAt(folder)) {
            system.push_back({folder, std::move(*place)});
        }
    }
    // Each folder once, by what it is rather than by how it was named.
    std::set<std::string> seen;
    // The first name of a folder wins, so one that is both in the tree and on the system path
    // stays a tree folder.
    const auto add = [&](std::vector<SearchFolder>& folders) {
        for (SearchFolder& folder : folders) {
            if (seen.insert(folderIdentity(folder.place.info)).second) {
                folders_.push_back(std::move(folder.path));
                places_.push_back(std::move(folder.place));
            }
        }
    };
    add(tree);
    add(build);
    const std::size_t before = folders_.size();
    add(system);
    // Counted after duplicates are gone, because inFolders works out from this number where the
    // system folders begin.
    system_ = folders_.size() - before;
}

void IncludeSearch::addTreeFolders(const std::string& base, std::vector<SearchFolder>& tree,
                                   std::vector<SearchFolder>& build) {
    // `above` must be empty or end in "/", as names are appended to it directly. From "src/" it
    // goes on to "", "../" and "../../".
    std::string above = base;
    std::string last;
    for (int level = 0; level <= kFoldersAbove; ++level) {
        auto here = folderAt(above);
        // Above the root is the root again.
        if (here && folderIdentity(here->info) == last) {
            break;
        }
        // Left empty when the folder cannot be reached, so the next level is not mistaken for the
        // root.
        last = here ? folderIdentity(here->info) : std::string();
        const Walked json = walkTo(above + "compile_commands.json", Wanted::File);
        if (const auto* file = std::get_if<Reached>(&json)) {
            if (const auto text = readWithin(*file, kBuild, kLargestCompileCommandsFile,
                                               SearchBound::LargeCompileCommands)) {
                // These go to `build`, not `tree`, so the folders of all levels are searched
                // before any folder a build file names.
                for (std::string& folder :
                     compileCommandFolders(*text, kMostCompileCommandFolders)) {
                    addFolder(std::move(folder), build);
                }
            }
        }
        if (here) {
            // Must come before the move below, which empties `here`.
            addProjectFolders(above, *here, build);
            tree.push_back({above, std::move(*here)});
        }
        if (auto include = folderAt(above + "include/")) {
            tree.push_back({above + "include/", std::move(*include)});
        }
        if (!above.empty() && above[0] == '/' && lexicallyNormal(above) == "/") {
            break;
        }
        // "" is the open folder itself, and stays a folder path as it is.
        above = lexicallyNormal(above + "../");
    }
}

void IncludeSearch::addFolder(std::string path, std::vector<SearchFolder>& into) const {
    // A folder that is missing or refused is dropped without a word; build files often name some
    // that do not exist yet.
    if (auto place = folderAt(path)) {
        into.push_back({std::move(path), std::move(*place)});
    }
}

void IncludeSearch::addProjectFolders(const std::string& above, const Place& here,
                                      std::vector<SearchFolder>& build) {
    const auto* names = namesOf(here);
    // A folder that could not be listed gives no project files, since there are no names to pick
    // from.
    if (!names) {
        return;
    }
    std::vector<std::string> projects;
    std::copy_if(names->begin(), names->end(), std::back_inserter(projects),
                 [](const std::string& name) { return projectKindOf(name).has_value(); });
    // The listing is an unordered set; sorting makes the few files kept the same ones on each run.
    std::sort(projects.begin(), projects.end());
    projects.resize(std::min(projects.size(), kMostProjectFiles));
    for (const std::string& project : projects) {
        const Walked walked = walk_.walk(here, project, Wanted::File);
        const auto* file = std::get_if<Reached>(&walked);
        const auto text = file ? readWithin(*file, kBuild, kLargestCompileCommandsFile,
                                            SearchBound::LargeCompileCommands)
                               : std::nullopt;
        if (!text) {
            continue;
        }
        // The kind has a value here, as only names with one were copied into `projects`.
        for (std::string& folder :
             projectFileFolders(*text, *projectKindOf(project), above, kMostProjectFolders)) {
            addFolder(std::move(folder), build);
        }
    }
}

Walked IncludeSearch::walkTo(const std::string& path, Wanted wanted) const {
    // A stopped search answers as if nothing were there; what tells the two apart is cut_.
    if (stopped()) {
        return Passed::Missing;
    }
    return walk_.walk(start_ ? *start_ : walk_.chosen(), path, wanted);
}

std::optional<Place> IncludeSearch::folderAt(const std::string& path) const {
    Walked walked = walkTo(path, Wanted::Folder);
    if (auto* reached = std::get_if<Reached>(&walked)) {
        return std::move(reached->entry);
    }
    return std::nullopt;
}

bool IncludeSearch::stopped() const {
    // Each listing counts as one step. With a bound of 100, 90 walked entries and 10 listings
    // reach it.
    if (walk_.steps() + listed_ >= bounds_.steps) {
        cut_.add(SearchBound::Steps);
    }
    return cut_.stopped();
}

std::optional<std::string> IncludeSearch::readWithin(const Reached& file, std::size_t side,
                                                     off_t largest, SearchBound tooLarge) const {
    if (stopped()) {
        return std::nullopt;
    }
    auto opened = openReached(file);
    if (!opened) {
        return std::nullopt;
    }
    // Sizes are checked on the opened file before any byte is read, so an oversized one costs only
    // its opening.
    if (opened.value().info.st_size > largest) {
        cut_.add(tooLarge);
        return std::nullopt;
    }
    off_t& read = bytesRead_[side];
    // Build files draw on a budget of their own, so large ones leave the room for headers
    // untouched.
    const off_t most = side == kBuild ? bounds_.compileCommandsBytes : bounds_.bytes;
    // With 10 bytes allowed and 8 read, a file of 2 still fits and one of 3 does not.
    if (opened.value().info.st_size > most - read) {
        // Indexed by `side`, so its order must follow that of Side.
        constexpr SearchBound kFull[] = {SearchBound::TreeBytes, SearchBound::SystemBytes,
                                         SearchBound::PackageBytes,
                                         SearchBound::CompileCommandsBytes};
        cut_.add(kFull[side]);
        return std::nullopt;
    }
    // Added before reading, so a file whose reading fails has still used its share.
    read += opened.value().info.st_size;
    auto bytes = FileBytes::readAll(opened.value(), file.name);
    if (!bytes) {
        return std::nullopt;
    }
    // Copied, as `bytes` ends with this call.
    return std::string(bytes.value().view());
}

std::optional<std::string> IncludeSearch::read(const Found& found) const {
    // Package comes first because inFolders marks package folders as system too; asked the other
    // way round, their headers would count against the system's bound.
    const Side side = found.package ? kPackage : found.system ? kSystem : kTree;
    std::size_t& read = headersRead_[side];
    if (read >= bounds_.headers) {
        // Has no entry for kBuild: `side` is at most kPackage here.
        constexpr SearchBound kFull[] = {SearchBound::TreeHeaders, SearchBound::SystemHeaders,
                                         SearchBound::PackageHeaders};
        cut_.add(kFull[side]);
        return std::nullopt;
    }
    // Counts attempts, so a header that cannot be opened or is too large uses one up as well.
    ++read;
    return readWithin(*found.file, side, bounds_.largestHeader, SearchBound::LargeHeader);
}

std::optional<std::unordered_set<std::string>> IncludeSearch::listingOf(const Place& folder) const {
    ++listed_;
    // The place's descriptor is O_PATH and cannot be listed, so the folder is opened again through
    // it.
    UniqueFd dir(::openat(folder.fd.get(), ".",
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // An empty result means "not known", never "empty folder". Where case is ignored, a listing
    // could not prove a name absent: "Foo.h" listed would still answer to "foo.h".
    if (dir.get() < 0 || ignoresCase(dir.get()) || namesListed_ >= kMostNamesListed) {
        return std::nullopt;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(dir.get()), ::closedir);
    if (!stream) {
        return std::nullopt;
    }
    // From here closedir closes the descriptor. Released only once the stream exists, since after
    // a failed fdopendir `dir` must still close it.
    dir.release();
    // The lower of the limit for one folder and what is left for the whole search.
    const std::size_t most = std::min(kMostListedEntries, kMostNamesListed - namesListed_);
    std::unordered_set<std::string> names;
    // readdir gives null both at the end and on an error; only errno tells them apart, so it is
    // cleared first. A listing cut short by an error would make present files look missing.
    errno = 0;
    while (const dirent* found = ::readdir(stream.get())) {
        // Exactly `most` names are accepted, "." and ".." among them; one more gives the listing
        // up, and nothing is added to namesListed_.
        if (names.size() == most) {
            return std::nullopt;
        }
        names.emplace(found->d_name);
    }
    if (errno != 0) {
        return std::nullopt;
    }
    namesListed_ += names.size();
    return names;
}

const std::unordered_set<std::string>* IncludeSearch::namesOf(const Place& folder) const {
    const std::string identity = folderIdentity(folder.info);
    auto listed = listings_.find(identity);
    if (listed == listings_.end()) {
        // A failed listing is kept as well, as an empty optional, so a folder is tried once only.
        listed = listings_.emplace(identity, listingOf(folder)).first;
    }
    return listed->second ? &*listed->second : nullptr;
}

// Only false is certain. True may just mean that the folder has no listing, and the walk has to
// find out.
bool IncludeSearch::mayHold(const Place& folder, const std::string& entry) const {
    if (entry.empty() || entry == "." || entry == "..") {
        return true;
    }
    const auto* names = namesOf(folder);
    return names == nullptr || names->contains(entry);
}

std::shared_ptr<const Reached> IncludeSearch::fileIn(const Place& folder,
                                                     const std::string& name) const {
    // Only the first part can be checked against this folder's listing: for "sys/types.h" that is
    // "sys". An absolute name has an empty first part, which mayHold lets through.
    if (stopped() || !mayHold(folder, name.substr(0, name.find('/')))) {
        return nullptr;
    }
    // Keyed by what the folder is, so a miss found under one path also holds for another path to
    // the same folder.
    std::string key = folderIdentity(folder.info) + "/" + name;
    if (missing_.contains(key)) {
        return nullptr;
    }
    Walked walked = walk_.walk(folder, name, Wanted::File);
    if (auto* reached = std::get_if<Reached>(&walked)) {
        // Shared, so that copies of a Found use the same open descriptors.
        return std::make_shared<const Reached>(std::move(*reached));
    }
    // Refused entries land here too, not just absent ones. Files that are found are not cached and
    // are walked again.
    missing_.insert(std::move(key));
    return nullptr;
}

const Place* IncludeSearch::fromPlace(const std::string& from) const {
    auto known = fromPlaces_.find(from);
    if (known == fromPlaces_.end()) {
        // Failures are cached too, as an empty optional.
        known = fromPlaces_.emplace(from, folderAt(from)).first;
    }
    return known->second ? &*known->second : nullptr;
}

// Tries the cheap and likely places first: the including file's folder for a quoted name, the
// known folders, the folders beside it, and last the packages, which need .pc files read. `from`
// must be empty or end in "/".
std::optional<IncludeSearch::Found> IncludeSearch::find(const std::string& name, bool quoted,
                                                        const std::string& from) const {
    if (!name.empty() && name[0] == '/') {
        // The walk starts at the root for an absolute name; the chosen folder only fills the
        // parameter.
        auto file = fileIn(walk_.chosen(), name);
        return file ? std::optional<Found>(Found{name, false, std::move(file)}) : std::nullopt;
    }
    if (const Place* here = quoted ? fromPlace(from) : nullptr) {
        if (auto file = fileIn(*here, name)) {
            return Found{lexicallyNormal(from + name), false, std::move(file)};
        }
    }
    if (auto found = inFolders(name, 0)) {
        return found;
    }
    if (auto beside = quoted ? inSiblings(name, from) : std::nullopt) {
        return beside;
    }
    // The folders up to here have just failed, so only those addPackageFolders appends are looked
    // in.
    const std::size_t before = folders_.size();
    return addPackageFolders(name) ? inFolders(name, before) : std::nullopt;
}

std::optional<IncludeSearch::Found> IncludeSearch::inFolders(const std::string& name,
                                                             std::size_t first) const {
    for (std::size_t i = first; i < folders_.size(); ++i) {
        if (auto file = fileIn(places_[i], name)) {
            // folders_ holds tree and build folders, then system, then packages. With 5 folders, 2
            // of them system and 1 package, `tree` is 2: indices 0 and 1 are plain, 2 and 3
            // system, and 4 is both system and package.
            const std::size_t tree = folders_.size() - packages_ - system_;
            return Found{lexicallyNormal(folders_[i] + name), i >= tree, std::move(file),
                         i >= tree + system_};
        }
    }
    return std::nullopt;
}

std::optional<IncludeSearch::Found> IncludeSearch::inSiblings(const std::string& name,
                                                              const std::string& from) const {
    if (auto found = besideFolder(name, from)) {
        return found;
    }
    // For "a/b/" the first try looks in the folders within "a/", this one in those beside "a/".
    return besideFolder(name, lexicallyNormal(from + "../"));
}

std::optional<IncludeSearch::Found> IncludeSearch::besideFolder(const std::string& name,
                                                                const std::string& folder) const {
    const std::string above = folder + "../";
    const Place* holder = fromPlace(above);
    const auto* names = holder ? namesOf(*holder) : nullptr;
    if (!names) {
        return std::nullopt;
    }
    std::vector<std::string> siblings(names->begin(), names->end());
    // Gives a fixed order, so the same sibling wins each time when several hold the name.
    std::sort(siblings.begin(), siblings.end());
    std::size_t looked = 0;
    for (const std::string& sibling : siblings) {
        // Plain files count towards the limit too, as the listing does not tell them from folders;
        // "." and ".." do not.
        if (sibling == "." || sibling == ".." || ++looked > kMostSiblings) {
            continue;
        }
        // Null for a sibling that is a file, since the walk wants a folder.
        const Place* beside = fromPlace(lexicallyNormal(above + sibling + "/"));
        if (auto file = beside ? fileIn(*beside, name) : nullptr) {
            return Found{lexicallyNormal(above + sibling + "/" + name), false, std::move(file)};
        }
    }
    return std::nullopt;
}

const std::vector<IncludeSearch::SearchFolder>& IncludeSearch::pkgConfigFolders() const {
    // Put off until a header is not found elsewhere, so a search that needs no package never
    // touches these folders.
    if (!pkgConfigFolders_) {
        pkgConfigFolders_.emplace();
        for (std::string& folder : pkgConfigSearchFolders()) {
            addFolder(std::move(folder), *pkgConfigFolders_);
        }
    }
    return *pkgConfigFolders_;
}

bool IncludeSearch::addPackageFolders(const std::string& name) const {
    // "gtk/gtk.h" and "gtk.h" both give "gtk", so names with the same first part share one set of
    // package folders.
    std::string first = name.substr(0, name.find('/'));
    first = first.substr(0, first.find('.'));
    auto known = packageFolders_.find(first);
    if (known == packageFolders_.end()) {
        known = packageFolders_.emplace(first, packageFoldersFor(name)).first;
    }
    std::vector<SearchFolder>& folders = known->second;
    const bool holds = std::any_of(folders.begin(), folders.end(), [&](const SearchFolder& f) {
        return fileIn(f.place, name) != nullptr;
    });
    // The folders stay cached but out of the search until one of them holds a wanted name, so a
    // wrong guess at a package does not widen later searches.
    if (!holds) {
        return false;
    }
    // All of them join, not just the one that holds the name, because the found header may include
    // others from the packages it requires. They go at the end, which keeps the index ranges of
    // inFolders valid.
    for (SearchFolder& folder : folders) {
        folders_.push_back(std::move(folder.path));
        places_.push_back(std::move(folder.place));
        ++packages_;
    }
    // The entry stays, now empty: a later name with this first part adds nothing twice, as
    // inFolders already looks in these folders.
    folders.clear();
    return true;
}

std::vector<IncludeSearch::SearchFolder>
IncludeSearch::packageFoldersFor(const std::string& name) const {
    std::vector<SearchFolder> folders;
    // Holds the paths of .pc files and of include folders alike, so each is handled once per call.
    std::set<std::string> read;
    if (stopped()) {
        return folders;
    }
    for (const SearchFolder& pcFolder : pkgConfigFolders()) {
        const auto* names = namesOf(pcFolder.place);
        if (!names) {
            continue;
        }
        std::vector<std::string> entries;
        std::copy_if(names->begin(), names->end(), std::back_inserter(entries),
                     [&](const std::string& entry) { return mayBePackageOf(entry, name); });
        // Sorted so that the order of the resulting folders does not depend on the set's.
        std::sort(entries.begin(), entries.end());
        for (const std::string& entry : entries) {
            addPackage(entry, pcFolder.path, folders, read);
        }
    }
    return folders;
}

void IncludeSearch::addPackage(const std::string& entry, const std::string& pcFolder,
                               std::vector<SearchFolder>& folders,
                               std::set<std::string>& read) const {
    const std::string path = pcFolder + entry;
    // Also what ends a circle: when a.pc requires b and b.pc requires a, the second visit to a.pc
    // returns here.
    if (!read.insert(path).second) {
        return;
    }
    // The count runs over the whole search, not one package, and as each nested call has counted a
    // file first, it limits the depth of the recursion too.
    if (pcFilesRead_ >= kMostPkgConfigFiles) {
        cut_.add(SearchBound::PkgConfigFiles);
        return;
    }
    ++pcFilesRead_;
    const Walked walked = walkTo(path, Wanted::File);
    const auto* file = std::get_if<Reached>(&walked);
    const auto text =
        file ? readWithin(*file, kBuild, kLargestPkgConfigFile, SearchBound::LargePkgConfigFile)
             : std::nullopt;
    if (!text) {
        return;
    }
    const PkgConfigFile pc = readPkgConfig(*text, pcFolder, kMostCompileCommandFolders);
    // A package's own folders come before those of the packages it requires, which are added by
    // the calls below.
    for (const std::string& folder : pc.includeFolders) {
        if (read.insert(folder).second) {
            addFolder(folder, folders);
        }
    }
    for (const std::string& required : pc.required) {
        // Folders are tried in the order of pkgConfigFolders, and the first that may hold the file
        // is the only one asked.
        for (const SearchFolder& further : pkgConfigFolders()) {
            if (mayHold(further.place, required + ".pc")) {
                addPackage(required + ".pc", further.path, folders, read);
                break;
            }
        }
    }
}

} // namespace tarvelin::formatter
