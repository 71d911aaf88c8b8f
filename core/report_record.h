#pragma once

#include "core/failure.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarvelin {

// The environment variable that names the descriptor on which a formatter started by the
// window writes one record about its file. Without it the formatter writes none.
inline constexpr const char* kReportFdVariable = "TARVELIN_REPORT_FD";

// The largest record: one write() of at most PIPE_BUF bytes to a pipe is never mixed with
// another's, so the records of many formatters writing at once stay whole.
inline constexpr std::size_t kLargestRecord = PIPE_BUF;

// A formatter's word on its file: a reason code ("ok" when it was formatted or already in
// the house style), the figures that go with it (a line number, a limit) and a detail in
// English for whoever reads the raw record. New reasons add codes; readers that do not know
// a code still have its figures and detail.
struct FileReport {
    std::string code;
    std::vector<std::int64_t> numbers;
    std::string detail;
    // Whether the detail was cut to fit in one record: a name in it may be cut short.
    bool cut = false;

    bool operator==(const FileReport&) const = default;
};

// The code of a file that was formatted, or needed no change.
inline constexpr std::string_view kReportOk = "ok";

// One record as written: "PID CODE NUMBERS DETAIL\n", NUMBERS comma-separated or "-". The
// code and the detail are written as oneLine() writes them (the code's spaces as \x20 too),
// so that a record is one line whatever they hold and is read back byte for byte. A detail
// too long for kLargestRecord is cut between two of its characters, and the cut is marked by
// a backslash that ends the record.
std::string encodeRecord(pid_t pid, const FileReport& report);

// Splits a record without its line end into the writer's process id and the rest.
std::optional<std::pair<pid_t, std::string>> splitRecordWriter(std::string_view record);

// The report in the rest of a record, as splitRecordWriter gives it; nothing when the rest
// is not one encodeRecord() writes (a backslash that starts no escape, say).
std::optional<FileReport> decodeReport(std::string_view rest);

// The name by which `reason` goes in a report: stable, whatever the order of the codes.
std::string_view reasonName(Reason reason);

// The report of a file left alone for `failure`: its reason's name, its error number (0 for
// none) and its detail.
FileReport reportOf(const Failure& failure);

// A note: a record that tells something of how the formatter went about its work (it went
// without a formatting turn, say), not how its file went. Its code is this prefix and the
// reason's name; its detail the note's path, a tab and the note's detail.
inline constexpr std::string_view kNotePrefix = "note-";

// The report of `note`.
FileReport noteReportOf(const Failure& note);

// The note that `report` tells; nothing when it is not a note. A note whose detail was cut
// names no path: a path cut short could be another file's.
std::optional<Failure> noteOf(const FileReport& report);

// The failure of `path` that `report` tells; nothing when it says the file was formatted.
// A reason this program does not know becomes Reason::FormatterSaid.
std::optional<Failure> failureOf(const std::string& path, const FileReport& report);

} // namespace tarvelin
