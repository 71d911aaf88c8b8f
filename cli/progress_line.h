#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tarvelin::cli {

// How progress is shown.
enum class ProgressStyle {
    Redrawn, // a terminal: one line, redrawn in place
    Plain,   // a pipe or a log: one line per phase, nothing redrawn
};

// The style for the stream on descriptor `fd`: Redrawn only on a terminal whose TERM is set
// and not "dumb".
ProgressStyle progressStyleFor(int fd);

// The width of the terminal on `fd` in columns, or 80 when it tells none.
int terminalWidth(int fd);

// How many terminal columns the UTF-8 text `text` takes: East Asian wide characters two,
// combining marks none, everything else one.
int displayWidth(std::string_view text);

// The end of `text` that fits in `columns` columns, led by "…" when some was cut.
std::string lastColumns(std::string_view text, int columns);

// `head` followed by as much of the end of `tail` as fits in `columns` columns in all.
std::string fitted(std::string_view head, std::string_view tail, int columns);

// The progress of a run on standard error, and the lines that have to stand between.
class ProgressLine {
public:
    ProgressLine(int fd, ProgressStyle style, int width);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // A phase beginning: written as a line of its own when plain, shown as the progress when
    // redrawn.
    void phase(std::string_view line);
    // Whether progress is drawn at once or when 50 ms have passed since the last drawing.
    enum class Urgency { WhenDue, Now };
    // Where the phase stands: `head` (the phase and count) and `tail` (the file), whose front
    // is cut when the two are wider than the terminal. Nothing when plain.
    void progress(std::string_view head, std::string_view tail, Urgency urgency = Urgency::WhenDue);
    // A line that stays: the progress is cleared first and drawn again after it.
    void print(std::string_view line);
    // Clears the progress for good.
    void finish();

private:
    void draw();
    void clear();
    void write(std::string_view bytes);

    int fd_;
    ProgressStyle style_;
    int width_;
    std::string shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

} // namespace tarvelin::cli
