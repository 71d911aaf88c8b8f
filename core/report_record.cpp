/*
 * Turns failures and notes into one-line records and reads them back. On the writing side
 * reportOf() or noteReportOf() makes a FileReport and encodeRecord() its line; on the reading side
 * splitRecordWriter() takes off the process id, decodeReport() rebuilds the report, and noteOf()
 * or failureOf() gives the Failure. Ask noteOf() first, as failureOf() knows no code with the note
 * prefix and would report it as FormatterSaid. Both directions use kReasonNames, so a renamed code
 * is no longer understood by a reader with the old name.
 */
#include "core/report_record.h"

#include "core/printable_text.h"

#include <charconv>
#include <utility>

namespace tarvelin {
namespace {

// The next field of `text` up to a space, taken off its front.
std::string_view takeField(std::string_view& text) {
    const auto space = text.find(' ');
    const std::string_view field = text.substr(0, space);
    // Only one space goes, so a detail that begins with a space keeps it. From "ok - a b" two
    // calls take "ok" and "-" and leave "a b".
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    return field;
}

// A whole decimal number, or nothing.
template <class T> std::optional<T> wholeNumber(std::string_view text) {
    T value{};
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "12x" parses as 12 and only
    // the end check rejects it. A number too large for T fails through `ec`.
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The name of every reason in reports.
constexpr std::pair<Reason, std::string_view> kReasonNames[] = {
    {Reason::System, "system"},
    {Reason::SymbolicLink, "symbolic-link"},
    {Reason::NotRegular, "not-regular"},
    {Reason::ReadOnly, "read-only"},
    {Reason::FolderNotWritable, "folder-not-writable"},
    {Reason::HoldsNul, "holds-nul"},
    {Reason::WideText, "wide-text"},
    {Reason::ChangedWhileTidied, "changed"},
    {Reason::RemovedWhileTidied, "removed"},
    {Reason::AlreadyCommitted, "already-committed"},
    {Reason::TooLarge, "too-large"},
    {Reason::TooLargeForLibrary, "too-large-for-library"},
    {Reason::BackupNotRegular, "backup-not-regular"},
    {Reason::HardLinks, "hard-links"},
    {Reason::OwnerNotKept, "owner-not-kept"},
    {Reason::AttributesNotKept, "attributes-not-kept"},
    {Reason::IsFolder, "folder"},
    {Reason::IsFifo, "fifo"},
    {Reason::IsDevice, "device"},
    {Reason::IsSocket, "socket"},
    {Reason::FolderSwapped, "folder-swapped"},
    {Reason::NotStartedFolder, "not-started-folder"},
    {Reason::MeaningWouldChange, "meaning-would-change"},
    {Reason::SyntaxError, "syntax-error"},
    {Reason::FormattingLibrary, "formatting-library"},
    {Reason::LibraryCrashed, "library-crashed"},
    {Reason::SlotsNotPrivate, "slots-not-private"},
    {Reason::SlotFileNotPrivate, "slot-file-not-private"},
    {Reason::TooLargeForBudget, "too-large-for-budget"},
    {Reason::TooLargeForMemory, "too-large-for-memory"},
    {Reason::OverTimeBound, "over-time-bound"},
    {Reason::NotUndoable, "not-undoable"},
    {Reason::NoJournal, "no-journal"},
    {Reason::ChangedSinceRun, "changed-since-run"},
    {Reason::RemovedSinceRun, "removed-since-run"},
    {Reason::FolderGoneSinceRun, "folder-gone-since-run"},
    {Reason::JournalDamaged, "journal-damaged"},
    {Reason::JournalNotPrivate, "journal-not-private"},
    {Reason::JournalGrantsMore, "journal-grants-more"},
    {Reason::ResultTooLarge, "result-too-large"},
    {Reason::TurnHeldByStopped, "turn-held-by-stopped"},
    {Reason::UnsupportedBraces, "unsupported-braces"},
    {Reason::OptionNeedsValue, "option-needs-value"},
    {Reason::UnknownOption, "unknown-option"},
    {Reason::NoFileGiven, "no-file-given"},
    {Reason::TooManyFiles, "too-many-files"},
    {Reason::EmptyFileName, "empty-file-name"},
    {Reason::StdinWithoutName, "stdin-without-name"},
    {Reason::StdinNameWithFile, "stdin-name-with-file"},
    {Reason::CouldNotStart, "could-not-start"},
    {Reason::FormatterKilled, "killed"},
    {Reason::FormatterKilledHard, "killed-hard"},
    {Reason::FormatterFailed, "failed"},
    {Reason::FormatterLost, "lost"},
    {Reason::FormatterSaid, "said"},
    {Reason::NotSource, "not-source"},
    {Reason::AssemblerOpen, "assembler-open"},
    {Reason::JournalHeld, "journal-held"},
    {Reason::Interrupted, "interrupted"},
    {Reason::UnexpectedError, "unexpected-error"},
    {Reason::OpenElsewhere, "open-elsewhere"},
    {Reason::NoLeaseGuard, "no-lease-guard"},
};

} // namespace

std::string_view reasonName(Reason reason) {
    for (const auto& [code, name] : kReasonNames) {
        if (code == reason) {
            return name;
        }
    }
    // A reason without a row gives an empty name, which encodeRecord() writes as "-".
    return {};
}

FileReport reportOf(const Failure& failure) {
    FileReport report{std::string(reasonName(failure.reason)), {}, failure.detail};
    // Zero means no error number and is left out; failureOf() turns the empty list back into 0.
    if (failure.error != 0) {
        report.numbers.push_back(failure.error);
    }
    return report;
}

FileReport noteReportOf(const Failure& note) {
    FileReport report = reportOf(note);
    report.code = std::string(kNotePrefix) + report.code;
    // A FileReport has no field for a path, so a note carries its path in the detail, before the
    // tab.
    report.detail = note.path + '\t' + note.detail;
    return report;
}

std::optional<Failure> noteOf(const FileReport& report) {
    if (!report.code.starts_with(kNotePrefix)) {
        return std::nullopt;
    }
    FileReport told = report;
    told.code.erase(0, kNotePrefix.size());
    // The last tab is the border, so a path that holds tabs stays whole; this counts on the note's
    // own detail holding none.
    const auto tab = told.detail.rfind('\t');
    const bool named = tab != std::string::npos && !report.cut;
    const std::string path = named ? told.detail.substr(0, tab) : std::string();
    // Without a tab nothing is erased and the whole detail stays.
    told.detail.erase(0, tab == std::string::npos ? 0 : tab + 1);
    return failureOf(path, told);
}

std::optional<Failure> failureOf(const std::string& path, const FileReport& report) {
    if (report.code == kReportOk) {
        return std::nullopt;
    }
    // Only the first number is used, as the error number that reportOf() put there.
    const int error = report.numbers.empty() ? 0 : static_cast<int>(report.numbers.front());
    for (const auto& [code, name] : kReasonNames) {
        if (name == report.code) {
            return Failure{path, code, error, report.detail};
        }
    }
    // The unknown code is kept in the detail: code "new-limit" with detail "12 MiB" is told as
    // "new-limit 12 MiB".
    return Failure{path, Reason::FormatterSaid, 0,
                   report.code + (report.detail.empty() ? "" : " " + report.detail)};
}

std::string encodeRecord(pid_t pid, const FileReport& report) {
    // An empty code would leave two spaces in a row, and decodeReport() rejects an empty first
    // field.
    std::string code = report.code.empty() ? std::string("-") : oneLine(report.code);
    // A space ends a field, so those in the code are escaped; the replacement holds none, so the
    // loop ends.
    for (std::size_t space = code.find(' '); space != std::string::npos; space = code.find(' ')) {
        code.replace(space, 1, "\\x20");
    }
    std::string record = std::to_string(pid) + " " + code + " ";
    if (report.numbers.empty()) {
        record += "-";
    }
    for (std::size_t i = 0; i < report.numbers.size(); ++i) {
        record += (i == 0 ? "" : ",") + std::to_string(report.numbers[i]);
    }
    record += " ";
    // Room for the line end, and for the mark of a cut.
    const std::size_t room = kLargestRecord - 2;
    for (std::size_t at = 0; at < report.detail.size();) {
        const std::size_t before = record.size();
        // Moves `at` past the character it writes; the loop has no step of its own.
        appendOneLine(record, report.detail, at);
        if (record.size() > room) {
            // Takes back the whole last character, so that no escape is left half written before
            // the mark.
            record.resize(before);
            record.push_back('\\');
            break;
        }
    }
    record.push_back('\n');
    return record;
}

std::optional<std::pair<pid_t, std::string>> splitRecordWriter(std::string_view record) {
    std::string_view rest = record;
    const auto pid = wholeNumber<pid_t>(takeField(rest));
    // Zero and negative numbers parse as pid_t but are not the id of a single process.
    if (!pid || *pid <= 0) {
        return std::nullopt;
    }
    return std::pair<pid_t, std::string>{*pid, std::string(rest)};
}

std::optional<FileReport> decodeReport(std::string_view rest) {
    FileReport report;
    report.code = std::string(takeField(rest));
    if (report.code.empty()) {
        return std::nullopt;
    }
    std::string_view numbers = takeField(rest);
    if (numbers != "-") {
        while (!numbers.empty()) {
            const auto comma = numbers.find(',');
            // An empty piece, as between the commas of "4,,5", is no number and makes the whole
            // report invalid.
            const auto number = wholeNumber<std::int64_t>(numbers.substr(0, comma));
            if (!number) {
                return std::nullopt;
            }
            report.numbers.push_back(*number);
            numbers = comma == std::string_view::npos ? std::string_view() : numbers.substr(comma + 1);
        }
    }
    // A final backslash alone does not prove a cut, since it may belong to a complete escape; it
    // is the mark only when the text cannot be read back with it.
    report.cut = rest.ends_with('\\') && !fromOneLine(rest);
    auto detail = fromOneLine(report.cut ? rest.substr(0, rest.size() - 1) : rest);
    // Decoded only after the fields were split, so an escaped space in the code cannot be taken
    // for the end of the field.
    auto code = fromOneLine(report.code);
    if (!detail || !code) {
        return std::nullopt;
    }
    report.code = std::move(*code);
    report.detail = std::move(*detail);
    return report;
}

} // namespace tarvelin
