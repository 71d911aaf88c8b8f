/*
 * Supplies the wording for why a file was left alone or a step failed, in the language asked for.
 * English goes through a reason table that joins the entries here with the core table, so only
 * wording that differs needs an entry. Chinese bypasses that table and takes the window's text, so
 * an edit to the entries here changes the English output only. Braces in an entry mark the place
 * of a value, as in "larger than {} MiB", and have to survive a rewording.
 */
#include "cli/reason_words.h"

#include "core/english_reasons.h"
#include "window/texts.h"

namespace tarvelin::cli {
namespace {

// The command line's words where they differ from code.exe's: it tells of the formatter from
// outside, and of a file that was being tidied rather than formatted. The rest are code.exe's.
constexpr ReasonWords kReasonWords[] = {
    {Reason::ReadOnly, "read-only file, left as it is"},
    {Reason::FolderNotWritable, "its folder is not writable, so it cannot be replaced safely; "
                                "left as it is"},
    {Reason::HoldsNul, "holds a NUL byte, so it is not C text; left as it is"},
    {Reason::WideText, "UTF-16 or UTF-32 text, left as it is"},
    {Reason::ChangedWhileTidied, "changed while it was being tidied; left as it is now"},
    {Reason::RemovedWhileTidied, "removed while it was being tidied; not made again"},
    {Reason::TooLarge, "larger than {} MiB, too large to format; left as it is"},
    {Reason::TooLargeForLibrary, "too large for the formatting library; left as it is"},
    {Reason::BackupNotRegular, "something that is not a regular file stands where its backup "
                               "goes; no backup made"},
    {Reason::MeaningWouldChange, "formatting would change its code, most likely at a string or "
                                 "character literal that is not closed on its line; left as it "
                                 "is"},
    {Reason::SyntaxError, "syntax error near line {} keeps it from being formatted; left as "
                          "it is"},
    {Reason::SlotsNotPrivate, "the folder of the formatting turns is not a folder of this user "
                              "alone; formatted without waiting for turns"},
    {Reason::SlotFileNotPrivate, "a file of the formatting turns is not a regular file of this "
                                 "user alone; formatted without waiting for turns"},
    {Reason::TooLargeForBudget, "too large to format within {} MiB; left as it is"},
    {Reason::ResultTooLarge, "formatted, it would be larger than {} MiB; left as it is"},
    {Reason::TurnHeldByStopped, "a formatting turn is held by process {}, which is stopped or "
                                "makes no progress; formatted without waiting for it"},
    {Reason::NotUndoable, "tidied, but its old content does not fit in the journal's {} MiB: "
                          "--undo cannot bring it back"},
    {Reason::OverTimeBound, "not formatted within its time bound of {} s; left as it is"},
    {Reason::UnsupportedBraces, "the formatter refused the brace style '-A{}'"},
    {Reason::OptionNeedsValue, "the formatter's option '{}' needs a value"},
    {Reason::UnknownOption, "the formatter does not know the option '{}'"},
    {Reason::NoFileGiven, "the formatter was given no file"},
    {Reason::TooManyFiles, "the formatter takes one file at a time, got {}"},
    {Reason::EmptyFileName, "the formatter was given an empty file name"},
    {Reason::CouldNotStart, "the formatter could not be started: {error}"},
};

} // namespace

// The table is built on the first call and kept until the program ends, so callers may hold on to
// the reference. The words for system errors are taken over from the core table, and its address
// is passed along for the reasons without an entry here.
const ReasonTable& englishReasons() {
    static const ReasonTable reasons{kReasonWords, {}, {}, englishReasonTable().systemWords,
                                     &englishReasonTable()};
    return reasons;
}

// Only Language::Chinese selects the window's words; whatever else is passed gets English. Both
// branches start from the same failure, so a new reason needs wording on both sides: here or in
// the core table for English, and in the window's texts for Chinese.
std::string reasonWords(Language language, const Failure& failure) {
    return language == Language::Chinese ? text::reasonText(failure) : describe(englishReasons(), failure);
}

} // namespace tarvelin::cli
