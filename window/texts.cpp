/*
 * Turns the engine's messages into the title, text and details that a message box shows.
 * shownMessage picks the wording by message id and hands the id with several lists to leftAlone,
 * which builds one counted section for each list that isn't empty. Paths and reasons pass through
 * oneLine before they are joined, so a line break in the result comes only from this code or its
 * fixed texts.
 */
#include "window/texts.h"

#include "core/reason_words.h"

namespace tarvelin::text {

// Returns the words as describe gives them, not yet escaped; failureLine applies oneLine to them
// before they join a list.
std::string reasonText(const Failure& failure, bool linesRemoved) {
    return describe(chineseReasons(), failure, linesRemoved);
}

namespace {

// One "PATH: reason" line.
std::string failureLine(const Failure& failure, bool linesRemoved = false) {
    // The reason too: its detail may be a formatter's words, or a journal's.
    return oneLine(failure.path) + ": " + oneLine(reasonText(failure, linesRemoved));
}

// The title, summary and list of what a batch, or the format button, left alone, and how
// its formatters went about their work; only notes are no error.
ShownMessage leftAlone(const Message& message) {
    // Notes don't count here: a message with three notes and both other lists empty keeps
    // kDoneTitle.
    const bool failed = !message.failures.empty() || !message.unformatted.empty();
    ShownMessage shown{failed ? kErrorTitle : kDoneTitle, {}, {}};
    // Text and details are always filled together, so testing the text alone tells whether both
    // need a line break first. With two failures and one unformatted file, the text gets two lines
    // and the details five: heading, two files, heading, one file.
    const auto section = [&shown](const char* heading, std::size_t count) {
        if (!shown.text.empty()) {
            shown.text += "\n";
            shown.details += "\n";
        }
        shown.text += heading + (kCountPrefix + std::to_string(count)) + kCountSuffix;
        shown.details += heading;
    };
    if (!message.failures.empty()) {
        section(kFailedFiles, message.failures.size());
        for (const Failure& failure : message.failures) {
            shown.details += "\n" + failureLine(failure);
        }
    }
    if (!message.unformatted.empty()) {
        section(kUnformattedFiles, message.unformatted.size());
        for (const UnformattedFile& file : message.unformatted) {
            shown.details += "\n" + failureLine(file.failure, file.linesRemoved);
        }
    }
    // The pointers refer into message.notes, which outlives them. Each note lands in exactly one
    // group, in its original order, and the journal test comes first.
    std::vector<const Failure*> turns, journal, unguarded;
    for (const Failure& note : message.notes) {
        (aboutTheJournal(note.reason)               ? journal
         : note.reason == Reason::NoLeaseGuard ? unguarded
                                               : turns)
            .push_back(&note);
    }
    if (!turns.empty()) {
        section(kFormattingNotes, turns.size());
        for (const Failure* note : turns) {
            shown.details += "\n" + oneLine(note->path) + ": " +
                             oneLine(describeWithoutTurns(chineseReasons(), *note));
        }
    }
    if (!journal.empty()) {
        section(kNotUndoable, journal.size());
        for (const Failure* note : journal) {
            shown.details += "\n" + failureLine(*note);
        }
    }
    if (!unguarded.empty()) {
        section(kNoLeaseGuard, unguarded.size());
        for (const Failure* note : unguarded) {
            shown.details += "\n" + failureLine(*note);
        }
    }
    return shown;
}

} // namespace

// Details stay empty except for NotUndone and LeftAlone.
ShownMessage shownMessage(const Message& message) {
    switch (message.id) {
    case MessageId::ConfirmUndo:
        return {kDoneTitle,
                std::string(kConfirmUndo) + "\n" + oneLine(message.path) + "\n" + kCountPrefix +
                    std::to_string(message.count) + kDoneSuffix,
                {}};
    case MessageId::NothingToUndo:
        return {kDoneTitle, kNothingToUndo + oneLine(message.path), {}};
    case MessageId::Undone:
        return {kDoneTitle, kUndonePrefix + std::to_string(message.count) + kDoneSuffix, {}};
    // The count comes from the failures themselves, not from message.count. The details start with
    // the heading, so each failure can begin with a line break.
    case MessageId::NotUndone: {
        ShownMessage shown{kErrorTitle,
                           kNotUndone + (kCountPrefix + std::to_string(message.failures.size())) +
                               kCountSuffix,
                           kNotUndone};
        for (const Failure& failure : message.failures) {
            shown.details += "\n" + failureLine(failure);
        }
        return shown;
    }
    case MessageId::OpenFileFirst:
        return {kErrorTitle, kOpenFile, {}};
    case MessageId::Done:
        return {kDoneTitle, kDonePrefix + std::to_string(message.count) + kDoneSuffix, {}};
    case MessageId::NotFound:
        return {kErrorTitle, kNotFound + oneLine(message.path), {}};
    case MessageId::FolderUnreadable:
        return {kErrorTitle, kFolderUnreadable + oneLine(message.path), {}};
    case MessageId::FormatterMissing:
        return {kErrorTitle, kFormatterMissing + oneLine(message.path), {}};
    case MessageId::JournalHeld:
        return {kErrorTitle,
                kJournalHeldPrefix + std::to_string(message.count) + kJournalHeldSuffix +
                    oneLine(message.path),
                {}};
    case MessageId::LeftAlone:
        return leftAlone(message);
    }
    // Reached only by an id that no case handles; the box texts are then all empty.
    return {};
}

} // namespace tarvelin::text
