#include "cli/progress_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tarvelin::cli {
namespace {

// Moves to the start of the line and erases it.
constexpr std::string_view kClearLine = "\r\033[K";

// How often the progress is redrawn at most.
constexpr auto kRedrawGap = std::chrono::milliseconds(50);

// The code point of the UTF-8 sequence at `text[i]` and its length; a byte that starts no
// valid sequence counts as one code point of its own.
std::pair<char32_t, std::size_t> decodeAt(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) {
        return {lead, 1};
    }
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return {lead, 1};
        }
        point = (point << 6) | (next & 0x3F);
    }
    return {point, length};
}

// The columns one code point takes.
int columnsOf(char32_t point) {
    if ((point >= 0x0300 && point <= 0x036F) || point == 0x200B) {
        return 0;
    }
    const bool wide = (point >= 0x1100 && point <= 0x115F) || (point >= 0x2E80 && point <= 0xA4CF) ||
                      (point >= 0xAC00 && point <= 0xD7A3) || (point >= 0xF900 && point <= 0xFAFF) ||
                      (point >= 0xFE30 && point <= 0xFE4F) || (point >= 0xFF00 && point <= 0xFF60) ||
                      (point >= 0xFFE0 && point <= 0xFFE6) || (point >= 0x20000 && point <= 0x3FFFD);
    return wide ? 2 : 1;
}

} // namespace

ProgressStyle progressStyleFor(int fd) {
    const char* term = std::getenv("TERM");
    const bool dumb = term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0;
    return ::isatty(fd) == 1 && !dumb ? ProgressStyle::Redrawn : ProgressStyle::Plain;
}

int terminalWidth(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

int displayWidth(std::string_view text) {
    int columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto [point, length] = decodeAt(text, i);
        columns += columnsOf(point);
        i += length;
    }
    return columns;
}

std::string lastColumns(std::string_view text, int columns) {
    if (columns <= 0) {
        return {};
    }
    if (displayWidth(text) <= columns) {
        return std::string(text);
    }
    // Whole characters are dropped from the front until the rest fits.
    std::string_view kept = text;
    int width = displayWidth(text);
    const int room = columns - 1; // "…" takes one
    while (!kept.empty() && width > room) {
        const auto [point, length] = decodeAt(kept, 0);
        width -= columnsOf(point);
        kept.remove_prefix(length);
    }
    return "…" + std::string(kept);
}

std::string fitted(std::string_view head, std::string_view tail, int columns) {
    const int headWidth = displayWidth(head);
    if (headWidth >= columns) {
        return lastColumns(head, columns);
    }
    return std::string(head) + lastColumns(tail, columns - headWidth);
}

ProgressLine::ProgressLine(int fd, ProgressStyle style, int width)
    : fd_(fd), style_(style), width_(width) {}

ProgressLine::~ProgressLine() {
    finish();
}

void ProgressLine::phase(std::string_view line) {
    if (style_ == ProgressStyle::Plain) {
        write(std::string(line) + "\n");
        return;
    }
    progress(line, {}, Urgency::Now);
}

void ProgressLine::progress(std::string_view head, std::string_view tail, Urgency urgency) {
    if (style_ == ProgressStyle::Plain) {
        return;
    }
    // The last column stays free: a line that fills it would wrap on some terminals.
    shown_ = fitted(head, tail, width_ - 1);
    const auto now = std::chrono::steady_clock::now();
    if (urgency == Urgency::Now || now - lastDraw_ >= kRedrawGap) {
        draw();
        lastDraw_ = now;
    }
}

void ProgressLine::print(std::string_view line) {
    clear();
    write(std::string(line) + "\n");
    if (style_ == ProgressStyle::Redrawn && !shown_.empty()) {
        draw();
    }
}

void ProgressLine::finish() {
    clear();
    shown_.clear();
}

void ProgressLine::draw() {
    write(std::string(kClearLine) + shown_);
    drawn_ = true;
}

void ProgressLine::clear() {
    if (drawn_) {
        write(kClearLine);
        drawn_ = false;
    }
}

void ProgressLine::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return; // standard error is gone: nothing more can be told
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
}

} // namespace tarvelin::cli
