#pragma once

#include "core/failure.h"
#include "core/run_journal.h"
#include "core/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

// Reading a journal without believing any of it unchecked. A journal may have been copied
// back from a backup, kept in a synced folder or edited by hand: every file of it is taken
// only when it is a regular file of this user that nobody else may write, and every line
// only when it is one a run writes, each number within its range and each name one entry of
// its folder. What fails is a failure naming the file and the line, never an exception.
namespace tarvelin {

// The most a journal file other than an old content may hold.
inline constexpr std::size_t kLargestJournalText = std::size_t{16} << 20;

// Whether `info` is the status of a file or folder of this user that nobody else may write.
bool privateToUser(const struct stat& info);

// Whether `name` can be the name of one entry of a folder: not empty, no "/", no NUL, not
// "." or "..", and within NAME_MAX.
bool isEntryName(std::string_view name);

// Refuses the open folder `fd` unless it is a folder of this user that nobody else may
// write (Reason::JournalNotPrivate for `path`).
Status checkPrivateFolder(int fd, const std::string& path);

// Opens the journal folder `name` of the open folder `at` (AT_FDCWD: a path), not through a
// link, and only when it is a folder of this user that nobody else may write
// (Reason::JournalNotPrivate otherwise); a missing folder is the system's ENOENT. `path`
// names it in a failure.
Expected<UniqueFd> openJournalFolder(int at, const std::string& name, const std::string& path);

// Whether `failure` tells only that the file is not there.
bool isMissing(const Failure& failure);

// The whole of the file `name` of the open folder `folder`, opened without following a link
// and taken only when it is a regular file of this user that nobody else may write
// (Reason::JournalNotPrivate otherwise) and holds at most `largest` bytes (Reason::
// JournalDamaged at its first line otherwise); a missing file is the system's ENOENT. `path`
// names it in a failure.
Expected<std::string> readJournalFile(int folder, const std::string& name, const std::string& path,
                                      std::size_t largest = kLargestJournalText);

// The same for an original a run took into its journal (KEY.old): a regular file that no
// other name shares, of whichever owner and mode it had in its folder. Its bytes are believed
// only when they are those the entry's digest tells.
Expected<std::string> readTakenOriginal(int folder, const std::string& name,
                                        const std::string& path,
                                        std::size_t largest = kLargestJournalText);

// A count kept in a journal file ("size", "usage"): a whole decimal number and a line end;
// nothing for anything else.
std::optional<std::uint64_t> countIn(std::string_view text);

// What a run's header tells.
struct RunHeader {
    std::string kind;
    std::int64_t began = 0;
    std::vector<JournaledRoot> roots;
    std::string undoes;
};

// The header `text` of the run folder named `name` ("run-NANOSECONDS-PID"), whose "began"
// must be the second its name tells, then a "root" line for each root and, for an undo, an
// "undoes" line naming a run folder; the failure (Reason::JournalDamaged, the line's number
// as its detail) names `path`.
Expected<RunHeader> parseHeader(std::string_view text, std::string_view name,
                                const std::string& path);

// The header line of `root`, as parseHeader() reads it.
std::string rootLine(const JournaledRoot& root);

// The line of a run's folders file that names `folder`, as parseFolders() reads it.
std::string folderLine(const JournaledFolder& folder);

// Bytes as lower-case hexadecimal digits, two a byte, as the journal writes names and values.
std::string journalHex(std::string_view bytes);

// The folders `text` of a run's folders file names, one a line; each line that is not one a
// run writes is left out and named in `skipped` (Reason::JournalDamaged for `path`).
std::vector<JournaledFolder> parseFolders(std::string_view text, const std::string& path,
                                          std::vector<Failure>& skipped);

// The entry that the meta file `text` of `key` tells, whose folder must be one of `folders`
// (the run's); the failure (Reason::JournalDamaged, the line's number as its detail) names
// `path`. A line missing is told as the line after the last.
Expected<JournalEntry> parseMeta(std::string_view text, const std::string& key,
                                 const std::vector<JournaledFolder>& folders,
                                 const std::string& path);

// The digests of a digests file, one a line; the failure names `path` and the line.
Expected<std::vector<std::string>> parseDigests(std::string_view text, const std::string& path);

} // namespace tarvelin
