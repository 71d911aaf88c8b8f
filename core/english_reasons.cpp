/*
 * Holds the English side of the failure codes: code elsewhere passes around a Reason with its
 * data, and words come in only when a message is made. The table pairs codes with sentences, and a
 * function beside it supplies words for system error numbers, which are too many to list. A "{}"
 * in a sentence marks the place of the failure's detail, so a TooLarge failure whose detail is
 * "64" reads "larger than 64 MiB, too large to format; left unchanged". A sentence and the detail
 * its failures carry must therefore be changed together.
 */
#include "core/english_reasons.h"

#include <system_error>

namespace tarvelin {
namespace {

// The words of every reason a failure can carry, as code.exe prints them on its standard
// error.
constexpr ReasonWords kReasonWords[] = {
    {Reason::System, "the system refused"},
    {Reason::SymbolicLink, "a symbolic link, left as it is"},
    {Reason::NotRegular, "not a regular file, left as it is"},
    {Reason::ReadOnly, "read-only file, left unchanged"},
    {Reason::FolderNotWritable, "its folder is not writable, so it cannot be replaced safely; "
                                "left unchanged"},
    {Reason::HoldsNul, "holds a NUL byte, so it is not C text; left unchanged"},
    {Reason::WideText, "UTF-16 or UTF-32 text is not formatted; left unchanged"},
    {Reason::ChangedWhileTidied, "changed while it was being formatted; left as it is now"},
    {Reason::RemovedWhileTidied, "removed while it was being formatted; not made again"},
    {Reason::AlreadyCommitted, "the replacement was already finished"},
    {Reason::TooLarge, "larger than {} MiB, too large to format; left unchanged"},
    {Reason::TooLargeForLibrary, "too large for the formatting library; left unchanged"},
    {Reason::BackupNotRegular, "exists and is not a regular file; no backup made"},
    {Reason::HardLinks, "has {} hard links, whose other names would keep the old content; left "
                        "unchanged"},
    {Reason::OwnerNotKept, "its owner and group cannot be kept by this user; left unchanged"},
    {Reason::AttributesNotKept, "its extended attributes (ACLs) cannot be copied; left "
                                "unchanged"},
    {Reason::IsFolder, "a folder, left as it is"},
    {Reason::IsFifo, "a FIFO, left as it is"},
    {Reason::IsDevice, "a device, left as it is"},
    {Reason::IsSocket, "a socket, left as it is"},
    {Reason::FolderSwapped, "the folder was swapped while it was worked on; the rest left as "
                            "they are"},
    {Reason::NotStartedFolder, "not the folder this run was started in; nothing written"},
    {Reason::MeaningWouldChange, "formatting would change what its code means near line {}, "
                                 "even with the lines around it kept as they were; left "
                                 "unchanged"},
    {Reason::SyntaxError, "syntax error near line {} keeps it from being formatted; left "
                          "unchanged"},
    {Reason::FormattingLibrary, "the formatting library failed: {}"},
    {Reason::LibraryCrashed, "the formatting library crashed on it, most likely as it is nested "
                             "too deeply; left unchanged"},
    {Reason::SlotsNotPrivate, "not a folder of this user alone"},
    {Reason::SlotFileNotPrivate, "not a regular file of this user alone"},
    {Reason::TooLargeForBudget, "too large to format within {} MiB; left unchanged"},
    {Reason::ResultTooLarge, "formatted, it would be larger than {} MiB; left unchanged"},
    {Reason::TurnHeldByStopped, "a formatting turn is held by process {}, which is stopped or "
                                "makes no progress"},
    {Reason::NotUndoable, "its old content does not fit in the journal's {} MiB, so this run "
                          "cannot undo it"},
    {Reason::OverTimeBound, "not formatted within its time bound of {} s of processor time; "
                            "left unchanged"},
    {Reason::UnsupportedBraces, "unsupported brace style '-A{}'"},
    {Reason::OptionNeedsValue, "option '{}' needs a value"},
    {Reason::UnknownOption, "unknown option '{}'"},
    {Reason::NoFileGiven, "no file given"},
    {Reason::TooManyFiles, "only one file at a time, got {}"},
    {Reason::EmptyFileName, "the file name is empty"},
    {Reason::CouldNotStart, "could not start: {error}"},
    {Reason::FormatterKilled, "the formatter was ended by signal {}"},
    {Reason::FormatterKilledHard, "the formatter was killed (SIGKILL), most likely for lack of "
                                  "memory"},
    {Reason::FormatterFailed, "the formatter failed with exit status {}"},
    {Reason::FormatterLost, "the formatter ended, but how is not known"},
    {Reason::FormatterSaid, "the formatter said: {}"},
};

// The system's own English words for an error number.
std::string systemWords(int error) {
    // The generic category reads the number as a POSIX errno value, so ENOENT gives "No such file
    // or directory" on Linux. The text comes back as a string of its own, so the caller need not
    // copy it before the next call.
    return std::generic_category().message(error);
}

// Joins the sentences with the function for error numbers; the two parts between them are left
// empty here. The sentences are constexpr and thus in place before any start-up code runs, so
// building this table cannot meet them half made. Being const and at namespace scope, it is built
// once and not altered afterwards.
const ReasonTable kReasons{kReasonWords, {}, {}, systemWords};

} // namespace

// Hands out a reference to the one table, which lives until the program ends, so callers may keep
// the reference and need not copy the table.
const ReasonTable& englishReasonTable() {
    return kReasons;
}

} // namespace tarvelin
