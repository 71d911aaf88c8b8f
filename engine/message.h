#pragma once

#include "core/failure.h"

#include <string>
#include <utility>
#include <vector>

namespace tarvelin {

// Which message the engine has for the user; the window's table of texts gives its words.
enum class MessageId {
    OpenFileFirst,    // "开始整理" with no path chosen
    Done,             // the batch is over; count: the files it handled
    NotFound,         // the chosen path names nothing; path: the chosen path
    FolderUnreadable, // the chosen path's folder cannot be listed; path: that folder
    FormatterMissing, // no formatter can be started, so no file is touched; path: its path
    JournalHeld,      // the journal is held by a process that is stopped or makes no progress,
                      // so no file is touched; path: its lock; count: that process's id
    LeftAlone,        // what a batch, or the format button, left alone: failures (pass 1's,
                      // the folder's, and the folder's notes) unformatted (the formatters') and
                      // notes (how the formatters went about their work, one a reason)
    ConfirmUndo,      // a question: undo the last run? path: its folder; count: its files
    NothingToUndo,    // no run of the folder (or at all) to undo; path: the folder asked about
    Undone,           // an undo is over; count: the files put back as they were
    NotUndone,        // files an undo left as they are; failures: each with its reason
};

// A file a formatter left alone, and whether pass 1 had removed its empty lines before.
struct UnformattedFile {
    Failure failure;
    bool linesRemoved = false;

    bool operator==(const UnformattedFile&) const = default;
};

// One message: its id and the data its words name. The engine makes no words: whoever shows
// it gives them (the window's texts, the command line's).
struct Message {
    explicit Message(MessageId id, long long count = 0, std::string path = {})
        : id(id), count(count), path(std::move(path)) {}

    // What a batch, or the format button, left alone (LeftAlone).
    static Message leftAlone(std::vector<Failure> failures,
                             std::vector<UnformattedFile> unformatted = {},
                             std::vector<Failure> notes = {}) {
        Message message(MessageId::LeftAlone);
        message.failures = std::move(failures);
        message.unformatted = std::move(unformatted);
        message.notes = std::move(notes);
        return message;
    }
    // The files an undo left as they are, each with its reason (NotUndone).
    static Message notUndone(std::vector<Failure> failures) {
        Message message(MessageId::NotUndone);
        message.failures = std::move(failures);
        return message;
    }

    MessageId id;
    long long count = 0;
    std::string path;
    std::vector<Failure> failures;
    std::vector<UnformattedFile> unformatted;
    std::vector<Failure> notes;

    bool operator==(const Message&) const = default;
};

} // namespace tarvelin
