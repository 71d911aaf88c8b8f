#include "core/journal_reading.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <iterator>
#include <linux/limits.h>
#include <unistd.h>
#include <utility>

namespace tarvelin {
namespace {

// The lines of `text`, each without its line end; a last line without one is kept too, so
// that a file cut short is damaged at that line, not silently one line shorter.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// Whether `text` ends its last line, as every journal file a run writes does.
bool endsItsLines(std::string_view text) {
    return text.empty() || text.back() == '\n';
}

// The fields of `line` between single spaces, when there are exactly `count` of them.
std::optional<std::vector<std::string_view>> fieldsOf(std::string_view line, std::size_t count) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto space = line.find(' ');
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) {
            break;
        }
        line.remove_prefix(space + 1);
    }
    if (fields.size() != count) {
        return std::nullopt;
    }
    return fields;
}

// A whole decimal number of type T, all of `text` and within T's range; nothing otherwise.
template <class T> std::optional<T> numberIn(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The value of the lower-case hexadecimal digit `c`, as the journal writes them, or -1.
int hexDigit(char c) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    const auto at = kDigits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The bytes that `text` gives two hexadecimal digits a byte; nothing for anything else.
std::optional<std::string> unhexed(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

// Whether `text` is a digest as ContentDigest::text() writes it: 32 lower-case hexadecimal
// digits, ":", and the length in decimal.
bool isDigest(std::string_view text) {
    const auto colon = text.find(':');
    return colon == 32 && unhexed(text.substr(0, 32)) && numberIn<std::uint64_t>(text.substr(33));
}

// Whether `path` can be the path of a folder a run worked in: absolute, ending in "/", and
// without NUL.
bool isFolderPath(std::string_view path) {
    return path.size() < PATH_MAX && path.starts_with('/') && path.ends_with('/') &&
           path.find('\0') == std::string_view::npos;
}

// The folder that the fields DEVICE INODE HEXPATH tell.
std::optional<JournaledFolder> folderIn(std::string_view device, std::string_view inode,
                                        std::string_view path) {
    const auto dev = numberIn<dev_t>(device);
    const auto ino = numberIn<ino_t>(inode);
    auto text = unhexed(path);
    if (!dev || !ino || !text || !isFolderPath(*text)) {
        return std::nullopt;
    }
    return JournaledFolder{std::move(*text), *dev, *ino};
}

// The folder that the fields DEVICE INODE BIRTH HEXPATH tell; a line of a journal written
// before folders had birth times has no BIRTH.
std::optional<JournaledFolder> folderOfLine(std::string_view line) {
    if (const auto old = fieldsOf(line, 3)) {
        return folderIn((*old)[0], (*old)[1], (*old)[2]);
    }
    const auto fields = fieldsOf(line, 4);
    const auto birth = fields ? numberIn<std::int64_t>((*fields)[2]) : std::nullopt;
    auto folder = birth && *birth >= 0 ? folderIn((*fields)[0], (*fields)[1], (*fields)[3])
                                       : std::nullopt;
    if (folder) {
        folder->birth = *birth;
    }
    return folder;
}

// The root of a header line "root r|- DEVICE INODE BIRTH HEXPATH HEXGIVEN".
std::optional<JournaledRoot> rootIn(std::string_view line) {
    const auto fields = fieldsOf(line, 7);
    if (!fields || (*fields)[0] != "root" || ((*fields)[1] != "r" && (*fields)[1] != "-")) {
        return std::nullopt;
    }
    const std::string_view rest = line.substr(7);
    auto folder = folderOfLine(rest.substr(0, rest.rfind(' ')));
    auto given = unhexed((*fields)[6]);
    if (!folder || !given || given->size() >= PATH_MAX ||
        given->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return JournaledRoot{std::move(*folder), std::move(*given), (*fields)[1] == "r"};
}

// The failure of the journal file `path` at its line `line` (counted from 1).
Failure damagedAt(const std::string& path, std::size_t line) {
    return Failure{path, Reason::JournalDamaged, 0, std::to_string(line)};
}

// Whether `name` is that of an extended attribute a file can carry: a known namespace, no
// NUL, within XATTR_NAME_MAX.
bool isAttributeName(std::string_view name) {
    constexpr std::string_view kSpaces[] = {"user.", "system.", "security.", "trusted."};
    const bool spaced =
        std::any_of(std::begin(kSpaces), std::end(kSpaces), [&](std::string_view space) {
            return name.starts_with(space) && name.size() > space.size();
        });
    return spaced && name.size() <= XATTR_NAME_MAX && name.find('\0') == std::string_view::npos;
}

// The owner, group and mode of an "owner" line. The mode holds permission bits only, and
// at least one write bit: a run never replaces a file that nobody may write.
bool takeOwner(const std::vector<std::string_view>& fields, FileLikeness& likeness) {
    const auto owner = numberIn<uid_t>(fields[1]);
    const auto group = numberIn<gid_t>(fields[2]);
    const auto mode = numberIn<mode_t>(fields[3]);
    // (uid_t)-1 and (gid_t)-1 mean "leave it" to chown: no file has them.
    if (!owner || !group || !mode || *owner == static_cast<uid_t>(-1) ||
        *group == static_cast<gid_t>(-1) || (*mode & ~07777u) != 0 || (*mode & 0222) == 0) {
        return false;
    }
    likeness.owner = *owner;
    likeness.group = *group;
    likeness.mode = *mode;
    return true;
}

// The access and modification times of a "times" line.
bool takeTimes(const std::vector<std::string_view>& fields, FileLikeness& likeness) {
    const auto accessed = numberIn<std::int64_t>(fields[1]);
    const auto accessedNs = numberIn<long>(fields[2]);
    const auto modified = numberIn<std::int64_t>(fields[3]);
    const auto modifiedNs = numberIn<long>(fields[4]);
    const auto inSecond = [](const std::optional<long>& ns) {
        return ns && *ns >= 0 && *ns < 1000000000;
    };
    if (!accessed || !modified || !inSecond(accessedNs) || !inSecond(modifiedNs)) {
        return false;
    }
    likeness.accessed = {static_cast<time_t>(*accessed), *accessedNs};
    likeness.modified = {static_cast<time_t>(*modified), *modifiedNs};
    likeness.keepTimes = true;
    return true;
}

// An "attribute" line: its name and value.
bool takeAttribute(const std::vector<std::string_view>& fields, FileLikeness& likeness) {
    auto name = unhexed(fields[1]);
    auto value = unhexed(fields[2]);
    if (!name || !value || !isAttributeName(*name) || value->size() > XATTR_SIZE_MAX) {
        return false;
    }
    likeness.attributes.emplace_back(std::move(*name), std::move(*value));
    return true;
}

// The lines of a meta file seen so far, by what they tell; each but "attribute" once.
struct MetaLines {
    bool folder = false, name = false, owner = false, times = false, old = false, moved = false;
};

// The folder of a "folder" line, which must be one the run notes that it worked in, by its
// identity.
bool takeFolder(const std::vector<std::string_view>& fields,
                const std::vector<JournaledFolder>& folders, JournalEntry& entry) {
    auto folder = folderIn(fields[1], fields[2], fields[3]);
    const auto ran = [&](const JournaledFolder& worked) {
        return worked.device == folder->device && worked.inode == folder->inode;
    };
    const auto found = folder ? std::find_if(folders.begin(), folders.end(), ran) : folders.end();
    if (found == folders.end()) {
        return false;
    }
    entry.folder = std::move(*folder);
    entry.folder.birth = found->birth;
    return true;
}

// The name of a "name" line: one entry of its folder.
bool takeName(const std::vector<std::string_view>& fields, JournalEntry& entry) {
    auto name = unhexed(fields[1]);
    if (!name || !isEntryName(*name)) {
        return false;
    }
    entry.name = std::move(*name);
    return true;
}

// The original of a "moved" line: its inode and the hidden name it bears beside the file
// until it is in the journal.
bool takeMoved(const std::vector<std::string_view>& fields, JournalEntry& entry) {
    const auto inode = numberIn<ino_t>(fields[1]);
    auto hidden = unhexed(fields[2]);
    if (!inode || *inode == 0 || !hidden || !isEntryName(*hidden) || !hidden->starts_with(".")) {
        return false;
    }
    entry.moved = JournalEntry::Moved{static_cast<ino_t>(*inode), std::move(*hidden)};
    return true;
}

// Takes the meta line `line` into `entry`; whether it is one a run writes, and the first of
// its kind.
bool takeMetaLine(std::string_view line, const std::vector<JournaledFolder>& folders,
                  MetaLines& seen, JournalEntry& entry) {
    const std::string_view what = line.substr(0, line.find(' '));
    const auto once = [](bool& flag) { return !std::exchange(flag, true); };
    if (auto f = fieldsOf(line, 4); f && what == "folder" && once(seen.folder)) {
        return takeFolder(*f, folders, entry);
    }
    if (auto f = fieldsOf(line, 2); f && what == "name" && once(seen.name)) {
        return takeName(*f, entry);
    }
    if (auto f = fieldsOf(line, 4); f && what == "owner" && once(seen.owner)) {
        return takeOwner(*f, entry.likeness);
    }
    if (auto f = fieldsOf(line, 5); f && what == "times" && once(seen.times)) {
        return takeTimes(*f, entry.likeness);
    }
    if (auto f = fieldsOf(line, 3); f && what == "attribute") {
        return takeAttribute(*f, entry.likeness);
    }
    if (auto f = fieldsOf(line, 3); f && what == "moved" && once(seen.moved)) {
        return takeMoved(*f, entry);
    }
    if (auto f = fieldsOf(line, 2); f && what == "old" && once(seen.old) && isDigest((*f)[1])) {
        entry.oldDigest = std::string((*f)[1]);
        return true;
    }
    return false;
}

} // namespace

bool privateToUser(const struct stat& info) {
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Status checkPrivateFolder(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return systemFailure(path, errno);
    }
    if (!S_ISDIR(info.st_mode) || !privateToUser(info)) {
        return Failure{path, Reason::JournalNotPrivate};
    }
    return success();
}

Expected<UniqueFd> openJournalFolder(int at, const std::string& name, const std::string& path) {
    UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // A link, or something other than a folder, under the name.
        return errno == ELOOP || errno == ENOTDIR ? Failure{path, Reason::JournalNotPrivate}
                                                  : systemFailure(path, errno);
    }
    if (Status mine = checkPrivateFolder(fd.get(), path); !mine) {
        return mine.failure();
    }
    return fd;
}

bool isMissing(const Failure& failure) {
    return failure.reason == Reason::System && failure.error == ENOENT;
}

namespace {

// Who may own a journal file that is read.
enum class Owners { User, Anyone };

// The whole of the file `name` of the open folder `folder`, as readJournalFile() says; with
// Owners::Anyone, a regular file of any owner and mode that no other name shares.
Expected<std::string> readKeptFile(int folder, const std::string& name, const std::string& path,
                                   std::size_t largest, Owners owners) {
    // Not blocking on a FIFO put in its place; a link is refused by O_NOFOLLOW.
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        return errno == ELOOP ? Failure{path, Reason::JournalNotPrivate}
                              : systemFailure(path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return systemFailure(path, errno);
    }
    const bool believed = owners == Owners::User ? privateToUser(info) : info.st_nlink == 1;
    if (!S_ISREG(info.st_mode) || !believed) {
        return Failure{path, Reason::JournalNotPrivate};
    }
    // Larger than a run writes it: not one of its files, from its first line on.
    if (static_cast<std::uint64_t>(info.st_size) > largest) {
        return damagedAt(path, 1);
    }
    // As large as the file was; one that shrinks meanwhile is taken as far as it goes.
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return systemFailure(path, errno);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

} // namespace

Expected<std::string> readJournalFile(int folder, const std::string& name, const std::string& path,
                                      std::size_t largest) {
    return readKeptFile(folder, name, path, largest, Owners::User);
}

Expected<std::string> readTakenOriginal(int folder, const std::string& name,
                                        const std::string& path, std::size_t largest) {
    return readKeptFile(folder, name, path, largest, Owners::Anyone);
}

std::optional<std::uint64_t> countIn(std::string_view text) {
    if (!text.ends_with('\n')) {
        return std::nullopt;
    }
    return numberIn<std::uint64_t>(text.substr(0, text.size() - 1));
}

std::string journalHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

std::string folderLine(const JournaledFolder& folder) {
    return std::to_string(folder.device) + " " + std::to_string(folder.inode) + " " +
           std::to_string(folder.birth) + " " + journalHex(folder.path);
}

std::string rootLine(const JournaledRoot& root) {
    return std::string("root ") + (root.recursive ? "r " : "- ") + folderLine(root.folder) + " " +
           journalHex(root.given);
}

Expected<RunHeader> parseHeader(std::string_view text, std::string_view name,
                                const std::string& path) {
    const std::vector<std::string_view> lines = linesOf(text);
    RunHeader header;
    const auto kind = lines.size() > 0 ? fieldsOf(lines[0], 2) : std::nullopt;
    if (!kind || (*kind)[0] != "kind" || ((*kind)[1] != "tidy" && (*kind)[1] != "undo")) {
        return damagedAt(path, 1);
    }
    header.kind = std::string((*kind)[1]);
    // "run-NANOSECONDS-PID": the second it began is in its name as well.
    const auto dash = name.find('-', 4);
    const auto named = name.starts_with("run-") && dash != std::string_view::npos
                           ? numberIn<std::int64_t>(name.substr(4, dash - 4))
                           : std::nullopt;
    const auto began = lines.size() > 1 ? fieldsOf(lines[1], 2) : std::nullopt;
    const auto second =
        began && (*began)[0] == "began" ? numberIn<std::int64_t>((*began)[1]) : std::nullopt;
    if (!second || !named || *second != *named / 1000000000) {
        return damagedAt(path, 2);
    }
    header.began = *second;
    std::size_t at = 2;
    for (; at < lines.size() && lines[at].starts_with("root "); ++at) {
        auto root = rootIn(lines[at]);
        if (!root) {
            return damagedAt(path, at + 1);
        }
        header.roots.push_back(std::move(*root));
    }
    if (at < lines.size() && header.kind == "undo") {
        const auto undoes = fieldsOf(lines[at], 2);
        if (!undoes || (*undoes)[0] != "undoes" || !(*undoes)[1].starts_with("run-") ||
            !isEntryName((*undoes)[1])) {
            return damagedAt(path, at + 1);
        }
        header.undoes = std::string((*undoes)[1]);
        ++at;
    }
    if (lines.size() != at || !endsItsLines(text)) {
        return damagedAt(path, std::min<std::size_t>(lines.size(), at + 1));
    }
    return header;
}

std::vector<JournaledFolder> parseFolders(std::string_view text, const std::string& path,
                                          std::vector<Failure>& skipped) {
    std::vector<JournaledFolder> folders;
    const std::vector<std::string_view> lines = linesOf(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto folder = folderOfLine(lines[i]);
        if (!folder || (i + 1 == lines.size() && !endsItsLines(text))) {
            skipped.push_back(damagedAt(path, i + 1));
            continue;
        }
        folders.push_back(std::move(*folder));
    }
    return folders;
}

Expected<JournalEntry> parseMeta(std::string_view text, const std::string& key,
                                 const std::vector<JournaledFolder>& folders,
                                 const std::string& path) {
    JournalEntry entry;
    entry.key = key;
    MetaLines seen;
    const std::vector<std::string_view> lines = linesOf(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!takeMetaLine(lines[i], folders, seen, entry)) {
            return damagedAt(path, i + 1);
        }
    }
    if (!endsItsLines(text)) {
        return damagedAt(path, lines.size());
    }
    if (!seen.folder || !seen.name || !seen.owner || !seen.old) {
        return damagedAt(path, lines.size() + 1);
    }
    return entry;
}

Expected<std::vector<std::string>> parseDigests(std::string_view text, const std::string& path) {
    std::vector<std::string> digests;
    const std::vector<std::string_view> lines = linesOf(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!isDigest(lines[i]) || (i + 1 == lines.size() && !endsItsLines(text))) {
            return damagedAt(path, i + 1);
        }
        digests.emplace_back(lines[i]);
    }
    return digests;
}

} // namespace tarvelin
