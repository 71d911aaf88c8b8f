#pragma once

namespace tarvelin::formatter {

// The environment variable naming a descriptor, opened by whoever started the formatter,
// to which the worker reports when it starts and ends formatting; tests use it to see how
// many formatters work at the same moment. The worker only writes to a descriptor it was
// handed, and ignores a value that is not a number.
inline constexpr const char* kTraceFdVariable = "TARVELIN_FORMAT_TRACE_FD";

// What the worker reports.
enum class TraceEvent { Start, End };

// Writes "start PID NANOSECONDS" or "end PID NANOSECONDS" (monotonic clock) as one line to
// the trace descriptor, if there is one.
void traceFormatting(TraceEvent event);

// Writes "turns PID N" as one line to the trace descriptor, if there is one: the worker holds N
// formatting turns for its file.
void traceTurns(int turns);

} // namespace tarvelin::formatter
