#include "cli/tidied_text.h"

#include "core/file_bytes.h"
#include "core/report_record.h"
#include "core/run_journal.h"
#include "core/unique_fd.h"
#include "engine/line_rules.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvelin::cli {
namespace {

// All that the memory file `fd` holds.
std::string contentOf(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return {};
    }
    return readToEnd(fd).value_or(std::string());
}

// The text as pass 1 leaves it: without its empty lines.
std::string withoutEmptyLines(std::string_view text) {
    const KeptLines kept = keepNonEmptyLines(text);
    if (!kept.changed) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (const std::string_view line : kept.lines) {
        out += line;
        out += writtenLineEnd(text, line, kept.lastLineEnd);
    }
    return out;
}

// A program started with its standard input and output on memory files, its report (as
// descriptor 3) on a pipe, as a formatter writes one only there, read once it ended (the few
// records of one file fit in the pipe); its standard error on /dev/null.
struct Child {
    pid_t pid = -1;
    UniqueFd output;
    UniqueFd report;
};

// Starts `argv` with the memory file `input` as its standard input; pid -1 when it cannot.
Child startWith(const std::vector<std::string>& argv, int input) {
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return Child{};
    }
    Child child{-1, UniqueFd(::memfd_create("tarvelin-out", MFD_CLOEXEC)), UniqueFd(pipe[0])};
    const UniqueFd reportEnd(pipe[1]);
    if (child.output.get() < 0 || child.report.get() < 0) {
        return child;
    }
    // Made before the fork: the child only makes async-signal-safe calls. It gets no journal:
    // nothing it does is written.
    std::vector<const char*> pointers;
    for (const std::string& arg : argv) {
        pointers.push_back(arg.c_str());
    }
    pointers.push_back(nullptr);
    const std::string reportVariable = std::string(kReportFdVariable) + "=3";
    std::vector<const char*> environment{reportVariable.c_str()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text(*variable);
        if (!text.starts_with(std::string(kReportFdVariable) + "=") &&
            !text.starts_with(std::string(kJournalVariable) + "=")) {
            environment.push_back(*variable);
        }
    }
    environment.push_back(nullptr);
    child.pid = ::fork();
    if (child.pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(child.output.get(), STDOUT_FILENO) < 0 ||
            null < 0 || ::dup2(null, STDERR_FILENO) < 0 || ::dup2(reportEnd.get(), 3) < 0 ||
            ::fcntl(3, F_SETFD, 0) != 0) {
            ::_exit(127);
        }
        ::execve(pointers[0], const_cast<char* const*>(pointers.data()),
                 const_cast<char* const*>(environment.data()));
        ::_exit(127);
    }
    return child;
}

// How the formatter's run on `text` went: the formatted text, or why it refused.
void finish(TidiedText& text, const Child& child, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        text.tidied = contentOf(child.output.get());
        return;
    }
    std::optional<Failure> said;
    const std::string records = readToEnd(child.report.get()).value_or(std::string());
    for (std::size_t start = 0; start < records.size();) {
        const std::size_t end = records.find('\n', start);
        const std::string_view record(records.data() + start,
                                      (end == std::string::npos ? records.size() : end) - start);
        if (const auto split = splitRecordWriter(record)) {
            if (const auto report = decodeReport(split->second)) {
                said = failureOf(text.path, *report);
            }
        }
        start = end == std::string::npos ? records.size() : end + 1;
    }
    text.refused =
        said ? *said
             : Failure{text.path, Reason::FormatterFailed, 0, std::to_string(WEXITSTATUS(status))};
}

// The file's bytes, and whether --tidy would leave it alone before any pass (read-only).
TidiedText readForTidy(const std::string& path) {
    TidiedText text{path, {}, {}, std::nullopt, false};
    auto opened = openRegularFileAt(AT_FDCWD, path, path);
    auto bytes =
        opened ? FileBytes::readAll(opened.value(), path) : Expected<FileBytes>(opened.failure());
    if (!bytes) {
        text.refused = bytes.failure();
        text.leftAlone = true;
        return text;
    }
    text.original = std::string(bytes.value().view());
    if ((opened.value().info.st_mode & 0222) == 0) {
        text.refused = Failure{path, Reason::ReadOnly};
        text.leftAlone = true;
    }
    text.tidied = text.original;
    return text;
}

// The name of `path` in a diff's header as patch reads it back: ended by a tab, so that
// spaces belong to it; C-quoted when it holds a control character, a quote or a backslash.
std::string headerName(const std::string& path) {
    const bool plain = std::none_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == '"' || c == '\\';
    });
    if (plain) {
        return path + "\t";
    }
    std::string quoted = "\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                                  static_cast<char>('0' + ((byte >> 3) & 7)),
                                  static_cast<char>('0' + (byte & 7)), '\0'};
            quoted += octal;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// The formatters running, each with the index of its text and a process descriptor to wait
// on: only these are waited for, by their own ids, whichever ends first.
class Formatters {
public:
    std::size_t size() const { return running_.size(); }

    void add(std::size_t index, Child child) {
        UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
        running_.push_back({index, std::move(child), std::move(ended)});
    }

    // Waits until one of them ends, and takes what each ended one made into its text.
    void awaitAny(std::vector<TidiedText>& texts) {
        std::vector<pollfd> watched;
        for (const Running& one : running_) {
            watched.push_back({one.ended.get(), POLLIN, 0});
        }
        // Without descriptors to wait on, the oldest is waited for.
        const bool polled = std::all_of(running_.begin(), running_.end(),
                                        [](const Running& one) { return one.ended.get() >= 0; });
        if (!polled) {
            reap(0, texts);
            return;
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            return;
        }
        for (std::size_t i = running_.size(); i-- > 0;) {
            if (watched[i].revents != 0) {
                reap(i, texts);
            }
        }
    }

private:
    // Collects the formatter `i`, which has ended or is waited for to its end.
    void reap(std::size_t i, std::vector<TidiedText>& texts) {
        int status = 0;
        while (::waitpid(running_[i].child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        finish(texts[running_[i].index], running_[i].child, status);
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    struct Running {
        std::size_t index;
        Child child;
        UniqueFd ended;
    };
    std::vector<Running> running_;
};

} // namespace

std::vector<TidiedText> tidiedTexts(const std::vector<ListedFile>& files,
                                    const std::string& formatter,
                                    const std::vector<std::string>& options, int atOnce) {
    std::vector<TidiedText> texts;
    std::vector<std::size_t> toFormat;
    for (const auto& [path, formatted] : files) {
        texts.push_back(readForTidy(path));
        if (!texts.back().leftAlone && formatted) {
            texts.back().tidied = withoutEmptyLines(texts.back().original);
            toFormat.push_back(texts.size() - 1);
        }
    }
    // The largest first, so that a big file does not start last and hold the end.
    std::stable_sort(toFormat.begin(), toFormat.end(), [&](std::size_t a, std::size_t b) {
        return texts[a].tidied.size() > texts[b].tidied.size();
    });
    Formatters running;
    for (const std::size_t index : toFormat) {
        TidiedText& text = texts[index];
        std::vector<std::string> argv{formatter};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("--stdin-name=" + text.path);
        argv.push_back("-");
        const UniqueFd input = memoryFileHolding(text.tidied);
        while (static_cast<int>(running.size()) >= atOnce) {
            running.awaitAny(texts);
        }
        Child child = input.get() >= 0 ? startWith(argv, input.get()) : Child{};
        if (child.pid < 0) {
            text.refused = Failure{text.path, Reason::CouldNotStart, errno};
            continue;
        }
        running.add(index, std::move(child));
    }
    while (running.size() > 0) {
        running.awaitAny(texts);
    }
    return texts;
}

std::string unifiedDiff(const TidiedText& text) {
    if (text.original == text.tidied) {
        return {};
    }
    const UniqueFd input = memoryFileHolding(text.tidied);
    if (input.get() < 0) {
        return {};
    }
    const std::string name = headerName(text.path);
    const std::vector<std::string> argv{"/usr/bin/diff", "-u", "--label", name,
                                        "--label",       name, text.path, "-"};
    const Child child = startWith(argv, input.get());
    int status = 0;
    while (child.pid > 0 && ::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return child.pid > 0 ? contentOf(child.output.get()) : std::string();
}

} // namespace tarvelin::cli
