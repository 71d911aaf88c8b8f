#include "cli/reason_words.h"

#include "window/texts.h"

#include <system_error>

namespace tarvelin::cli {
namespace {

// The words of every reason a failure can carry, as the command line tells them.
constexpr ReasonWords kReasonWords[] = {
    {Reason::System, "the system refused"},
    {Reason::SymbolicLink, "a symbolic link, left as it is"},
    {Reason::NotRegular, "not a regular file, left as it is"},
    {Reason::ReadOnly, "read-only file, left as it is"},
    {Reason::FolderNotWritable, "its folder is not writable, so it cannot be replaced safely; "
                                "left as it is"},
    {Reason::HoldsNul, "holds a NUL byte, so it is not C text; left as it is"},
    {Reason::WideText, "UTF-16 or UTF-32 text, left as it is"},
    {Reason::ChangedWhileTidied, "changed while it was being tidied; left as it is now"},
    {Reason::RemovedWhileTidied, "removed while it was being tidied; not made again"},
    {Reason::AlreadyCommitted, "the replacement was already finished"},
    {Reason::TooLarge, "larger than {} MiB, too large to format; left as it is"},
    {Reason::TooLargeForLibrary, "too large for the formatting library; left as it is"},
    {Reason::BackupNotRegular, "something that is not a regular file stands where its backup "
                               "goes; no backup made"},
    {Reason::MeaningWouldChange, "formatting would change its code, most likely at a string or "
                                 "character literal that is not closed on its line; left as it "
                                 "is"},
    {Reason::SyntaxError, "syntax error near line {} keeps it from being formatted; left as "
                          "it is"},
    {Reason::FormattingLibrary, "the formatting library failed: {}"},
    {Reason::SlotsNotPrivate, "the folder of the formatting turns is not a folder of this user "
                              "alone; not formatted"},
    {Reason::SlotFileNotPrivate, "a file of the formatting turns is not a regular file of this "
                                 "user alone; not formatted"},
    {Reason::TooLargeForBudget, "too large to format within {} MiB; left as it is"},
    {Reason::OverTimeBound, "not formatted within its time bound of {} s; left as it is"},
    {Reason::UnsupportedBraces, "the formatter refused the brace style '-A{}'"},
    {Reason::OptionNeedsValue, "the formatter's option '{}' needs a value"},
    {Reason::UnknownOption, "the formatter does not know the option '{}'"},
    {Reason::NoFileGiven, "the formatter was given no file"},
    {Reason::TooManyFiles, "the formatter takes one file at a time, got {}"},
    {Reason::EmptyFileName, "the formatter was given an empty file name"},
    {Reason::CouldNotStart, "the formatter could not be started: {error}"},
    {Reason::FormatterKilled, "the formatter was ended by signal {}"},
    {Reason::FormatterKilledHard, "the formatter was killed (SIGKILL), most likely for lack of "
                                  "memory"},
    {Reason::FormatterFailed, "the formatter failed with exit status {}"},
    {Reason::FormatterLost, "the formatter ended, but how is not known"},
    {Reason::FormatterSaid, "the formatter said: {}"},
};

// The system's own English words for an error number.
std::string systemWords(int error) {
    return std::generic_category().message(error);
}

const ReasonTable kReasons{kReasonWords, {}, {}, systemWords};

} // namespace

const ReasonTable& englishReasons() {
    return kReasons;
}

std::string reasonWords(Language language, const Failure& failure) {
    return language == Language::Chinese ? text::reasonText(failure) : describe(kReasons, failure);
}

} // namespace tarvelin::cli
