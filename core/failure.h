#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tarvelin {

// Why a file or a program was left alone. Codes only: each program's table of texts gives
// the words the user reads.
enum class Reason : unsigned char {
    System,              // the system refused; the failure's error number tells why
    SymbolicLink,        // a symbolic link, whose target may lie anywhere
    NotRegular,          // a FIFO, device or socket where a file was expected
    ReadOnly,            // the file's permission bits let nobody write it
    FolderNotWritable,   // no file can be made beside it, so it cannot be replaced safely
    HoldsNul,            // holds a NUL byte, so it is not C text
    WideText,            // starts with a UTF-16 or UTF-32 byte-order mark
    ChangedWhileTidied,  // written, or swapped for another file, while in hand
    RemovedWhileTidied,  // gone by the time it would be replaced
    AlreadyCommitted,    // a replacement finished a second time
    TooLarge,            // larger than the largest file handled; detail: the limit in MiB
    TooLargeForLibrary,  // larger than the formatting library can address
    BackupNotRegular,    // something other than a regular file stands where its backup goes
    HardLinks,           // other names share the file; detail: how many names it has
    OwnerNotKept,        // the new file could not be given the original's owner and group
    AttributesNotKept,   // its extended attributes (ACLs among them) could not be copied
    IsFolder,            // a folder named like a source file
    IsFifo,              // a FIFO named like a source file
    IsDevice,            // a device named like a source file
    IsSocket,            // a socket named like a source file
    FolderSwapped,       // the folder's path led to another folder while it was tidied
    NotStartedFolder,    // the formatter's folder is not the one it was started in
    MeaningWouldChange,  // formatting would change its tokens
    SyntaxError,         // the formatting library stopped; detail: the line near the error
    FormattingLibrary,   // the formatting library failed; detail: the library's own words
    LibraryCrashed,      // the formatting library crashed, most likely on code nested too deeply
    SlotsNotPrivate,     // the folder of the formatting slots is not a folder of the user alone
    SlotFileNotPrivate,  // a file in the slot folder is not a regular file of the user alone
    TooLargeForBudget,   // formatting needs more memory than its budget; detail: the budget in MiB
    OverTimeBound,       // formatting took longer than its time bound; detail: the bound in s
    NotUndoable,         // its old content could not be kept for an undo; detail: the bound in MiB
    NoJournal,           // no journal could be kept for the run; the error number tells why
    ChangedSinceRun,     // undo: written since the run, so left as it is
    RemovedSinceRun,     // undo: removed since the run, so not made again
    FolderGoneSinceRun,  // undo: its folder is no longer at the path the run worked in
    JournalDamaged,      // undo: a line of the journal is not one a run writes; detail: its number
    JournalNotPrivate,   // undo: a journal folder or file is a link, not regular, another's, or
                         // writable by others
    JournalGrantsMore,   // undo: the journal would give the file another owner or group, or
                         // set-id bits or security attributes it does not have now
    ResultTooLarge,      // its formatted text would exceed what is written; detail: the limit in MiB
    TurnHeldByStopped,   // a formatting turn's holder is stopped or stalled; detail: its process id
    UnsupportedBraces,   // command line: a brace style other than 1; detail: the value given
    OptionNeedsValue,    // command line: detail: the option
    UnknownOption,       // command line: detail: the option
    NoFileGiven,         // command line: no file named
    TooManyFiles,        // command line: detail: how many were named
    EmptyFileName,       // command line: the file's name is empty
    StdinWithoutName,    // command line: '-' without --stdin-name=PATH
    StdinNameWithFile,   // command line: --stdin-name=PATH with a file; detail: the file
    CouldNotStart,       // a formatter could not be started; the error number tells why
    FormatterKilled,     // a signal ended the formatter; detail: the signal's number
    FormatterKilledHard, // SIGKILL ended the formatter: the kernel out of memory, or a user
    FormatterFailed,     // the formatter failed without saying why; detail: its exit status
    FormatterLost,       // the formatter ended, but how is unknown
    FormatterSaid,       // the formatter gave a reason this program does not know; detail: it
    NotSource,           // a file named on its own that does not match the sources' pattern
    AssemblerOpen,       // an inline assembler block whose end cannot be told; detail: its line
    JournalHeld,         // the journal's lock is held by a stopped or stalled process; detail: its id
    Interrupted,         // the run was interrupted while it waited, before the file was replaced
    UnexpectedError,     // the formatter stopped on an error it did not expect; detail: its words
    OpenElsewhere,       // another program holds the file open, so replacing it could lose its writes
    NoLeaseGuard,        // replaced without a write lease: the system gives none there
    TooLargeForMemory,   // formatting needs more memory than the machine has free; detail: the
                         // need and the memory available in MiB, a tab between
    End,                 // not a reason: the number of reasons; keep it last
};

// Whether a note of `reason` tells what a run's journal could not keep (the file was tidied,
// but an undo cannot bring it back), rather than how a formatter went about its work.
inline bool aboutTheJournal(Reason reason) {
    return reason == Reason::NotUndoable || reason == Reason::NoJournal;
}

// How many reasons there are.
inline constexpr int kReasonCount = static_cast<int>(Reason::End);

// What went wrong with one file or program: the path involved, the reason's code, the
// system's error number where the system refused, and the data the reason's words name.
struct [[nodiscard]] Failure {
    Failure() = default;
    Failure(std::string path, Reason reason, int error = 0, std::string detail = {})
        : path(std::move(path)), reason(reason), error(error), detail(std::move(detail)) {}

    std::string path;
    Reason reason = Reason::System;
    int error = 0;
    std::string detail;

    bool operator==(const Failure&) const = default;
};

// A failure for `path` that the system gave as the error number `err`.
Failure systemFailure(std::string path, int err);

// The failure for `path` that the exception `escaped` stands for, so that a program's main
// tells it as any other rather than end by abort: an allocation that failed is the system's
// ENOMEM; anything else is Reason::UnexpectedError with the exception's own words, if any.
Failure escapedFailure(std::string path, const std::exception_ptr& escaped);

// Either a value or the failure that kept it from being made; the one error convention
// of the engine and the formatter.
template <class T> class [[nodiscard]] Expected {
public:
    Expected(T value) : held_(std::move(value)) {}
    Expected(Failure failure) : held_(std::move(failure)) {}

    bool ok() const { return held_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(held_); }
    const T& value() const { return std::get<0>(held_); }
    const Failure& failure() const { return std::get<1>(held_); }

private:
    std::variant<T, Failure> held_;
};

// The outcome of an operation that gives nothing back but may fail.
using Status = Expected<std::monostate>;

// The outcome of an operation that succeeded.
inline Status success() { return std::monostate{}; }

} // namespace tarvelin
