#pragma once

#include "cli/options.h"
#include "core/failure.h"
#include "core/reason_words.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/types.h>

// Every text the command line shows the user, in English and in Chinese, UTF-8.
namespace tarvelin::cli {

// The language of the command line's texts.
enum class Language { English, Chinese };

// The language the locale asks for: the first set of LC_ALL, LC_MESSAGES and LANG decides;
// one starting with "zh" is Chinese, anything else (or none) English. Null for an unset
// variable.
Language languageOf(const char* lcAll, const char* lcMessages, const char* lang);

// The language of this process's environment.
Language environmentLanguage();

// The texts, by what they say. "{}" in them stands for the values put in, in order.
enum class Text {
    Help,             // --help
    Version,          // --version; {} the version
    UsageLine,        // a wrong command line; {} the problem's words
    UnknownOption,    // {} the option
    NoPath,           //
    EmptyPath,        //
    WindowTakesOne,   // {} how many paths were named
    RecursiveNeedsRun,
    UndoTakesOne,     // {} how many paths were named
    UndoWithTidy,     // --undo with --tidy or -r, or --removed-too without --undo
    RunNeedsId,       // --run without an ID
    QuietNeedsRun,
    NoDisplay,        // the window asked for where it cannot open
    WindowNotStarted, // {} the window program, {} why
    RemovingLines,    // the first pass
    Formatting,       // the second pass
    CheckingLines,    // the first pass of --check
    CheckingLayout,   // the second pass of --check
    PhaseLine,        // a phase beginning; {} the folder, {} the phase, {} the file count
    ProgressLine,     // a phase going on, before its file; {} the phase, {} done, {} total
    FailureLine,      // {} the path, {} the reason
    FolderUnreadable, // the reason of a folder that cannot be listed
    FormatterMissing, // the formatter's reason when it cannot start; {} the folder left alone
    Interrupted,      // a signal stopped the run
    TidySummary,      // {} files, {} tidied, {} formatted, {} unchanged, {} failed
    CheckSummary,     // {} files, {} would change, {} unchanged, {} failed
    NothingToUndo,    // no journaled run (on the PATH given)
    UndoRunLine,      // the run undone; {} when it began, {} its first folder
    UndoAlreadyAsBefore, // a file the run never got to replace
    UndoFailed,       // {} why it could not be put back
    UndoSummary,      // {} files, {} restored, {} already as before, {} left
    UndoCheckSummary, // {} files, {} would be restored, {} already as before, {} would be left
    UndoStopped,      // the undo ended on what it could not foresee; {} what it was
    UndoListLine,     // a run kept; {} its ID, {} when, {} its kind, {} its roots, {} files, {} KiB
    UndoKindTidy,     // the kind of a run that tidied
    UndoKindUndo,     // the kind of a run that undid one
    NoSuchRun,        // --run names no run kept; {} the ID
    RemovedTooHint,   // an undo left removed files; {} the command that makes them again
    RunStillGoing,    // the run asked for is still going; {} its ID
    NotReachedPart,   // after a summary: {} files pass 1 never came to
    NotFormattedPart, // after a summary: {} files no formatter was started on
    SkippedPart,      // after a summary: {} entries skipped by rule
    WaitingLine,      // no formatter ended for a while; {} the file, {} the process id, {} its state
    StateStopped,     // a process stopped by a signal or a tracer
    StateRunning,     // a process that runs
    StateUnknown,     // a process whose state could not be told
    JournalWaitingLine, // a wait for the journal's lock; {} the lock, {} its holder, {} its state
    JournalHeldLine,  // the journal held by a stuck process, nothing touched; {} the lock, {} it
    OptionNeedsValue, // {} the option
    ModesConflict,    // --tidy with another mode; {} the other
    OptionNeedsRun,   // {} an option that works only with --tidy or --check
    OptionNeedsCheck, // {} an option that works only with --check
    LeftOutByPattern, // the reason of a path left out; {} the pattern
    LeftOutByGit,     // the reason of a path left out because git ignores it
    NoSources,        // a folder named holds no source; {} the folder
    NothingToUndoOn,  // no journaled run on the PATH given; {} its folder
    UndoCheckRunLine, // the run --undo --check looks at; {} when it began, {} its folders
    End,              // not a text: the number of texts; keep it last
};

// The words of `text` in `language`.
std::string_view words(Text text, Language language);

// `pattern` with each "{}" replaced by the next of `values`; a "{}" with no value left stays.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// The words of `text` in `language` with `values` put in.
std::string say(Language language, Text text, std::initializer_list<std::string_view> values = {});

// The one line that tells what is wrong with a command line.
std::string usageLine(Language language, const UsageError& error);

// Why `failure` happened, in `language`; for a file whose empty lines were removed before
// (`linesRemoved`), never that it was left as it was.
std::string reasonWords(Language language, const Failure& failure, bool linesRemoved = false);

// Why the formatters went on without waiting for turns, in `language`.
std::string withoutTurnsWords(Language language, const Failure& note);

// The line that tells a wait for the lock `path` of the journal, held by `holder` (0: not
// known), stopped or not.
std::string journalWaitingLine(Language language, const std::string& path, pid_t holder,
                               bool stopped);

// The line that tells that no file was touched, the journal being held as `held` says
// (Reason::JournalHeld: its lock, and its holder as the detail).
std::string journalHeldLine(Language language, const Failure& held);

} // namespace tarvelin::cli
