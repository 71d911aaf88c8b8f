#include "engine/formatter_end.h"

#include "core/programs.h"
#include "core/report_record.h"
#include "core/safe_replace.h"

#include <algorithm>
#include <csignal>

namespace tarvelin {
namespace {

// Why the formatter of `path` that ended as `end` left its file alone; nothing when it
// formatted it (or found it in the house style). Its notes, records for the whole batch, are
// not its file's outcome.
std::optional<Failure> formatterFailure(const std::string& path, const ProcessEnd& end) {
    if (end.kind == EndKind::Killed) {
        if (end.code == SIGKILL) {
            return Failure{path, Reason::FormatterKilledHard};
        }
        return Failure{path, Reason::FormatterKilled, 0, std::to_string(end.code)};
    }
    std::optional<FileReport> report;
    for (const std::string& record : end.reports) {
        if (auto decoded = decodeReport(record); decoded && !noteOf(*decoded)) {
            report = std::move(decoded);
        }
    }
    if (report) {
        return failureOf(path, *report);
    }
    if (end.kind == EndKind::Lost) {
        return Failure{path, Reason::FormatterLost};
    }
    if (end.code != 0) {
        return Failure{path, Reason::FormatterFailed, 0, std::to_string(end.code)};
    }
    return std::nullopt;
}

// The notes among the records of `end`.
std::vector<Failure> notesOf(const ProcessEnd& end) {
    std::vector<Failure> notes;
    for (const std::string& record : end.reports) {
        const auto report = decodeReport(record);
        if (auto note = report ? noteOf(*report) : std::nullopt) {
            notes.push_back(std::move(*note));
        }
    }
    return notes;
}

// Whether the file at `path`, whose status was `before` when its formatter started, is another
// file or was written since: the formatter replaced it.
bool replacedSince(const std::string& path, const struct stat& before) {
    struct stat now {};
    return ::lstat(path.c_str(), &now) != 0 || !unchangedSince(before, now);
}

} // namespace

FormatterResult resultOf(const FormattedFile& file, const ProcessEnd& end) {
    FormatterResult result;
    result.notes = notesOf(end);
    if (file.check && end.kind == EndKind::Exited && end.code == kFormatterWouldChange) {
        result.outcome = FormatOutcome::Formatted;
    } else if (auto why = formatterFailure(file.path, end)) {
        result.outcome = FormatOutcome::Failed;
        result.failure = std::move(why);
    } else {
        result.outcome = file.statusKnown && replacedSince(file.path, file.before)
                             ? FormatOutcome::Formatted
                             : FormatOutcome::InStyle;
    }
    return result;
}

void keepNote(std::vector<Failure>& notes, Failure note) {
    const bool known = std::any_of(notes.begin(), notes.end(), [&](const Failure& kept) {
        return kept.reason == note.reason &&
               (!aboutTheJournal(note.reason) || kept.path == note.path);
    });
    if (!known) {
        notes.push_back(std::move(note));
    }
}

} // namespace tarvelin
