#include "bench/rows.h"

#include "bench/corpus.h"
#include "bench/processes.h"
#include "bench/trees.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace tarvelin::bench {
namespace {

// The formatter's fixed options, as the engine passes them.
const std::vector<std::string> kFormatterOptions = {"-A1", "-a", "-c", "-x", "-j", "-n"};

// The processors this process may use, as nproc counts them.
int usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The count becomes the -P of xargs, where 0 would mean as many processes as it can start; a
    // failed call gives 1.
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The full path of program `name` found on $PATH.
std::string findProgram(const std::string& name) {
    // A name with a slash is taken as a path and returned as it stands, without a look at the
    // disk.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(path, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw std::runtime_error("program not found: " + name);
}

// `values` is a copy, so sorting leaves the contender's run order alone. It must not be empty.
// Times 3, 1, 2 give 2; times 1, 2, 3, 10 give (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// `pattern` must hold exactly one conversion, for a double. A result longer than 63 bytes is cut,
// and signs such as ≤, × and – take two or three bytes each.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The 1-minute load average of the machine, as /proc/loadavg gives it.
std::string loadAverage() {
    // The text up to the first space: "0.42 0.37 0.30 1/512 4711" gives "0.42".
    const std::string text = readFile("/proc/loadavg");
    return text.substr(0, text.find(' '));
}

// A mark for a goal.
std::string mark(bool met) {
    return met ? "✓" : "✗";
}

// One contender of a row: how to run it once on fresh input, and its times.
struct Contender {
    Contender(std::string name, std::function<double()> run)
        : label(std::move(name)), runOnce(std::move(run)) {}

    std::string label;
    std::function<double()> runOnce; // prepares outside the timing, returns the timed seconds
    std::vector<double> seconds;

    // Needs at least one counted run, as summary() does too, so alternate() must have filled
    // `seconds` first.
    double middle() const { return median(seconds); }
    std::string summary() const {
        const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
        return format("%.3f s", middle()) + format(" (%.3f–", *low) + format("%.3f)", *high);
    }
};

// Runs every contender `runs` times, alternating A, B, C, A, B, C, ...
void alternate(std::vector<Contender*> contenders, int runs) {
    for (int run = 0; run < runs; ++run) {
        // The inner loop goes over the contenders, so a slow spell of the machine tends to fall on
        // all of them rather than on one.
        for (Contender* contender : contenders) {
            contender->seconds.push_back(contender->runOnce());
        }
    }
}

// Gives every run the same start: a fresh copy of `pristine` at `folder`, written out and in
// the page cache, and nothing else dirty.
void freshCopy(const std::string& pristine, const std::string& folder) {
    // The order counts: the last run's files go first so that none is left among the new ones, and
    // the sync follows the copy so that writing it to disk does not fall into the time measured
    // next.
    removeTree(folder);
    copyTree(pristine, folder);
    ::sync();
}

// The table, as Markdown, and the notes below it.
class Table {
public:
    Table() {
        text_ = "| Row | Workload | Contender | Median (min–max) | Ratio | Goal |\n"
                "|---|---|---|---|---|---|\n";
    }
    // One line of the table: its row number and workload (empty under the row's first
    // line), the contender, its times, its ratio and the goal.
    struct Line {
        std::string number;
        std::string workload;
        std::string who;
        std::string time;
        std::string ratio;
        std::string goal;
    };
    void row(const Line& line) {
        text_ += "| " + line.number + " | " + line.workload + " | " + line.who + " | " +
                 line.time + " | " + line.ratio + " | " + line.goal + " |\n";
        std::fputs(("  " + line.who + ": " + line.time + "  " + line.ratio + "  " + line.goal +
                    "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    void note(const std::string& line) {
        notes_ += "- " + line + "\n";
        std::fputs(("  note: " + line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    std::string text() const { return text_ + "\n" + notes_; }

private:
    std::string text_;
    std::string notes_;
};

// Throws unless a contender's run ended well.
void expectSuccess(const TimedRun& run, const std::string& who) {
    // Looks only at the program itself; failed orphans are left to the caller, and the batch of
    // row 4 counts them.
    if (run.reaped.status != 0) {
        throw std::runtime_error(who + " exited with " + std::to_string(run.reaped.status));
    }
}

// The first line of the result file of an engine child, as a number, and the rest.
std::pair<long, std::string> readResult(const std::string& path) {
    const std::string text = readFile(path);
    const auto end = text.find('\n');
    // std::atol stops at the first character after the number: "20480 2\nx.c: reason\n" gives
    // 20480 and "x.c: reason\n". After `pass1` the number is the peak memory in KiB, after `batch`
    // the count of failures.
    return {std::atol(text.c_str()), end == std::string::npos ? "" : text.substr(end + 1)};
}

// The benchmark with its paths.
class Benchmark {
public:
    explicit Benchmark(const Options& options)
        : options_(options), self_(selfPath()), sed_(findProgram("sed")),
          xargs_(findProgram("xargs")), cpus_(usableCpus()) {
        // canonical resolves the links in the folder's path. The sampler compares codeExe_ and
        // worker_ character by character with the targets of the exe links in /proc, which are
        // resolved paths as well.
        const std::filesystem::path bin = std::filesystem::canonical(options.programFolder);
        programFolder_ = bin.string();
        codeExe_ = (bin / "code.exe").string();
        worker_ = (bin / "code-format-worker").string();
        clangFormat_ = findProgram(options.clangFormat);
        referenceStyle_ = std::filesystem::canonical(options.referenceStyle).string();
        work_ = options.work;
    }

    int run() {
        // Has to come before the first child: the batch process of row 4 ends without waiting for
        // its formatters, and they count in its time only when they are adopted here.
        becomeSubreaper();
        // The work folder belongs to the run alone: what it held before is deleted here, and the
        // whole folder goes again at the end.
        removeTree(work_);
        makeFolders(work_ + "/pristine");
        // A private runtime folder gives the formatters of this run their own slots, so that
        // code.exe started elsewhere on the machine neither takes nor waits for them.
        const std::string runtime = work_ + "/runtime";
        makeFolders(runtime);
        ::chmod(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const std::string loadBefore = loadAverage();
        std::printf("Writing the corpus: %d files of %zu KiB and one of %zu MiB in %s\n",
                    options_.files, options_.fileBytes / 1024, options_.largeBytes >> 20,
                    work_.c_str());
        std::fflush(stdout);
        writeSourceTree(work_ + "/pristine", options_.files, options_.fileBytes, 20261222);
        // File names without their folder. Rows 3 to 5 join them to the folder of whichever copy
        // of this corpus they work on.
        names_ = listFiles(work_ + "/pristine");
        // A row is picked by its digit anywhere in the text, so "31" runs rows 1 and 3, and in
        // that order.
        if (options_.rows.find('1') != std::string::npos) {
            blankLineRow("1", work_ + "/pristine",
                         std::to_string(options_.files) + " files × " +
                             std::to_string(options_.fileBytes / 1024) + " KiB, blank-line pass",
                         false);
        }
        if (options_.rows.find('2') != std::string::npos) {
            makeFolders(work_ + "/large");
            // The file gets a folder to itself, as pass 1 is given a folder and not a file. The
            // `true` below asks for the memory goal in place of the floor goal.
            writeLargeSource(work_ + "/large/large.c", options_.largeBytes, 4096);
            blankLineRow("2", work_ + "/large",
                         "1 file × " + std::to_string(options_.largeBytes >> 20) +
                             " MiB, blank-line pass",
                         true);
            removeTree(work_ + "/large");
        }
        if (options_.rows.find('3') != std::string::npos ||
            options_.rows.find('4') != std::string::npos) {
            // Both rows share one call, because row 4 is measured against the times of row 3;
            // asking for 4 alone runs row 3 as well.
            formattingRows();
        }
        if (options_.rows.find('5') != std::string::npos) {
            windowRow();
        }
        removeTree(work_);
        utsname machine{};
        ::uname(&machine);
        // Both counts are complete only here, after the last row. With all rows run there are 10
        // goals: 2 each for rows 1, 2 and 5, 1 for row 3 and 3 for row 4.
        table_.note("Goals met: " + std::to_string(met_) + " of " + std::to_string(goals_) + ".");
        table_.note(
            "Machine: " + std::to_string(cpus_) + " cores (nproc), " +
            std::to_string(::sysconf(_SC_PHYS_PAGES) / 1024 * ::sysconf(_SC_PAGESIZE) / (1 << 20)) +
            " GiB, Linux " + machine.release + "; medians of " +
            std::to_string(options_.quickRuns) + " alternating runs (rows 1–2) and " +
            std::to_string(options_.runs) + " (rows 3–4); load average " + loadBefore +
            " before, " + loadAverage() + " after.");
        std::printf("\n%s", table_.text().c_str());
        return 0;
    }

private:
    // The mark for a goal, counted.
    std::string check(bool met) {
        // Call this once for each goal while its row is built. mark() alone shows a result without
        // counting it, as the 2.5× memory aim does.
        ++goals_;
        met_ += met;
        return mark(met);
    }

    // Rows 1 and 2: engine pass 1 against sed -i and the read-write-rename floor.
    void blankLineRow(const std::string& number, const std::string& pristine,
                      const std::string& workload, bool reportMemory) {
        std::printf("\nRow %s: %s\n", number.c_str(), workload.c_str());
        const std::vector<std::string> names = listFiles(pristine);
        long peakKiB = 0;
        std::string failures;
        Contender sed{"`sed -i -e '/^\\r$/d'` (reference)", [&] {
                          const std::string folder = work_ + "/sed";
                          freshCopy(pristine, folder);
                          std::vector<std::string> argv = {sed_, "-i", "-e", "/^\r$/d"};
                          for (const std::string& name : names) {
                              argv.push_back(folder + "/" + name);
                          }
                          const TimedRun run = timeProgram(argv);
                          expectSuccess(run, "sed");
                          return run.seconds;
                      }};
        Contender floor{"read-write-rename floor", [&] {
                            const std::string folder = work_ + "/floor";
                            freshCopy(pristine, folder);
                            const TimedRun run = timeProgram({self_, "floor", folder});
                            expectSuccess(run, "the floor");
                            return run.seconds;
                        }};
        Contender engine{"engine pass 1", [&] {
                             const std::string folder = work_ + "/engine";
                             const std::string result = work_ + "/engine-result";
                             freshCopy(pristine, folder);
                             const TimedRun run = timeProgram({self_, "pass1", folder, result});
                             expectSuccess(run, "the engine");
                             const auto [hwm, rest] = readResult(result);
                             peakKiB = std::max(peakKiB, hwm);
                             failures += rest;
                             return run.seconds;
                         }};
        alternate({&sed, &floor, &engine}, 1); // warm-up, not counted
        for (Contender* contender : {&sed, &floor, &engine}) {
            contender->seconds.clear();
        }
        failures.clear();
        alternate({&sed, &floor, &engine}, options_.quickRuns);

        const double toSed = engine.middle() / sed.middle();
        const double toFloor = engine.middle() / floor.middle();
        table_.row({number, workload, sed.label, sed.summary(), "1.00", ""});
        table_.row({"", "", floor.label, floor.summary(),
                   format("%.2f", floor.middle() / sed.middle()), ""});
        std::string goal = format("≤1.0× sed: %.2f× ", toSed) + check(toSed <= 1.0);
        if (reportMemory) {
            const double bytes = static_cast<double>(totalSize(pristine, names));
            const double peak = static_cast<double>(peakKiB) * 1024;
            goal += format("; peak memory %.0f MiB", peak / (1 << 20)) +
                    format(" = %.2f× the file: <1 GiB ", peak / bytes) + check(peak < (1 << 30)) +
                    ", aim <2.5× " + mark(peak < 2.5 * bytes);
        } else {
            goal += format("; ≤1.3× floor: %.2f× ", toFloor) + check(toFloor <= 1.3);
        }
        table_.row({"", "", engine.label, engine.summary(), format("%.2f", toSed), goal});
        const std::size_t same = countIdentical(work_ + "/engine", work_ + "/sed", names);
        table_.note("Row " + number + ": engine output identical to sed's in " +
                    std::to_string(same) + "/" + std::to_string(names.size()) + " files" +
                    (failures.empty() ? "; no failures" : "; failures: " + failures));
        for (const char* folder : {"/sed", "/floor", "/engine"}) {
            removeTree(work_ + folder);
        }
    }

    // The list of the first `count` *.c files of `folder`, NUL-separated, for xargs -0.
    void writeList(const std::string& folder, const std::string& listPath, std::size_t count) {
        std::string list;
        // `count` must not exceed names_.size(). Each name, the last one too, is closed by a NUL,
        // which keeps spaces and line breaks in a path whole for xargs.
        for (std::size_t i = 0; i < count; ++i) {
            list += folder + "/" + names_[i];
            list.push_back('\0');
        }
        writeFile(listPath, list);
    }

    // One run of `formatter` (argv without the file) over `folder` through xargs, -P nproc.
    TimedRun xargsRun(const std::string& folder, const std::vector<std::string>& formatter,
                      const std::string& log, std::size_t count) {
        // The list lies next to the folder rather than in it. It becomes the standard input of
        // xargs, while `log` takes the output of xargs and its formatters.
        const std::string list = folder + ".list";
        writeList(folder, list, count);
        // -n1 starts one formatter for each file, with the file added after the formatter's own
        // arguments, and -P keeps as many running at a time as there are usable processors.
        std::vector<std::string> argv = {xargs_, "-0", "-n1", "-P" + std::to_string(cpus_)};
        argv.insert(argv.end(), formatter.begin(), formatter.end());
        return timeProgram(argv, Redirects{list, log});
    }

    // What the formatters of rows 3 and 4 are started with, before the file.
    struct FormatterCommands {
        std::vector<std::string> codeExe;
        std::vector<std::string> clangFormat;
    };

    // What the runs of rows 3 and 4 found besides their times.
    struct FormattingFindings {
        int xargsFailures = 0;     // xargs runs that had a failing formatter
        int batchStatus = 0;       // formatters that exited non-zero after the batch process
        std::string batchFailures; // the failures the batch listed
        std::string refused;       // the batch's list, when it names code.exe: a start refused
        std::int64_t batchPss = 0; // the sampled batch's peak summed PSS, in KiB
        int batchProcesses = 0;    // and the most of its processes at once
    };

    // The tree as pass 1 leaves it, which the formatters via xargs start from.
    std::string tidiedTree() {
        const std::string tidied = work_ + "/tidied";
        copyTree(work_ + "/pristine", tidied);
        expectSuccess(timeProgram({self_, "pass1", tidied, work_ + "/tidied-result"}),
                      "the engine");
        return tidied;
    }

    FormatterCommands formatterCommands() const {
        FormatterCommands commands{{codeExe_},
                                   {clangFormat_, "-i", "-style=file:" + referenceStyle_}};
        commands.codeExe.insert(commands.codeExe.end(), kFormatterOptions.begin(),
                                kFormatterOptions.end());
        return commands;
    }

    // A contender that formats a fresh copy of `tidied` in `folder` through xargs.
    Contender viaXargs(const std::string& label, const std::string& folder,
                       const std::vector<std::string>& formatter, const std::string& tidied,
                       FormattingFindings& findings) {
        return Contender(label + " via `xargs -P" + std::to_string(cpus_) + "`",
                         [this, folder, formatter, tidied, &findings] {
                             freshCopy(tidied, folder);
                             const TimedRun run =
                                 xargsRun(folder, formatter, formatterLog(), names_.size());
                             findings.xargsFailures += run.reaped.status != 0;
                             return run.seconds;
                         });
    }

    // Where the formatters via xargs write what they say.
    std::string formatterLog() const { return work_ + "/formatter.log"; }

    // The engine's whole batch over a fresh copy of the pristine tree.
    Contender batchContender(FormattingFindings& findings) {
        return Contender{"engine batch (pass 1 + real launch), until the last formatter ends",
                         [this, &findings] {
                             const std::string folder = work_ + "/batch";
                             const std::string result = work_ + "/batch-result";
                             freshCopy(work_ + "/pristine", folder);
                             const TimedRun run =
                                 timeProgram({self_, "batch", folder + "/" + names_.front(),
                                              programFolder_, result});
                             expectSuccess(run, "the batch");
                             findings.batchStatus += run.reaped.failedOrphans;
                             const auto [count, rest] = readResult(result);
                             if (count > 0) {
                                 findings.batchFailures = rest;
                             }
                             if (rest.find(codeExe_ + ":") != std::string::npos) {
                                 findings.refused = rest;
                             }
                             return run.seconds;
                         }};
    }

    // Warm-up, not counted: both formatters on a few files, then, for row 4, the batch once
    // with its memory sampled.
    void warmUp(const FormatterCommands& commands, const std::string& tidied, Contender* batch,
                FormattingFindings& findings) {
        const std::size_t few = std::min<std::size_t>(names_.size(), 2 * cpus_);
        for (const auto& [folder, formatter] :
             {std::pair(work_ + "/few-clang", commands.clangFormat),
              std::pair(work_ + "/few-code", commands.codeExe)}) {
            freshCopy(tidied, folder);
            expectSuccess(xargsRun(folder, formatter, formatterLog(), few), "a warm-up formatter");
            removeTree(folder);
        }
        if (batch != nullptr) {
            MemorySampler sampler({codeExe_, worker_});
            const double seconds = batch->runOnce();
            sampler.stop();
            findings.batchPss = sampler.peakPssKiB();
            findings.batchProcesses = sampler.peakProcesses();
            std::printf("  sampled warm-up, engine batch: %.3f s\n", seconds);
        }
        std::fflush(stdout);
    }

    // Row 3: code.exe against clang-format-16, both through xargs.
    void rowThree(const Contender& reference, const Contender& ours,
                  const FormattingFindings& findings) {
        const double perFile = 1000.0 / static_cast<double>(names_.size());
        const double ratio = ours.middle() / reference.middle();
        const std::string workload =
            std::to_string(names_.size()) + " files as pass 1 leaves them, formatted, per file";
        table_.row({"3", workload, reference.label,
                   reference.summary() + format(", %.2f ms/file", reference.middle() * perFile),
                   "1.00", ""});
        table_.row({"", "", ours.label,
                   ours.summary() + format(", %.2f ms/file", ours.middle() * perFile),
                   format("%.2f", ratio), format("≤1.15×: %.2f× ", ratio) + check(ratio <= 1.15)});
        const std::size_t sameStyle = countIdentical(work_ + "/code", work_ + "/clang", names_);
        table_.note("Row 3: code.exe output identical to clang-format-16's in " +
                    std::to_string(sameStyle) + "/" + std::to_string(names_.size()) + " files" +
                    (findings.xargsFailures ? "; " + std::to_string(findings.xargsFailures) +
                                                  " xargs runs had a failing formatter: " +
                                                  readFile(formatterLog()).substr(0, 400)
                                            : ""));
    }

    // Row 4: the engine's whole batch against code.exe through xargs.
    void rowFour(const Contender& ours, const Contender& batch,
                 const FormattingFindings& findings) {
        const double ratio = batch.middle() / ours.middle();
        const double pss = static_cast<double>(findings.batchPss) * 1024;
        table_.row({"4", "whole batch over the " + std::to_string(names_.size()) + " files",
                   "code.exe via xargs (row 3)", ours.summary(), "1.00", ""});
        const bool noneRefused = findings.refused.empty();
        table_.row({"", "", batch.label, batch.summary(), format("%.2f", ratio),
                   format("≤1.25×: %.2f× ", ratio) + check(ratio <= 1.25) +
                       format("; peak summed PSS %.0f MiB", pss / (1 << 20)) + " (" +
                       std::to_string(findings.batchProcesses) + " processes) <1.5 GiB " +
                       check(pss < 1.5 * (1 << 30)) + "; no start refused " + check(noneRefused)});
        const std::size_t same = countIdentical(work_ + "/batch", work_ + "/code", names_);
        table_.note("Row 4: batch output identical to code.exe via xargs in " +
                    std::to_string(same) + "/" + std::to_string(names_.size()) +
                    " files; formatters that exited non-zero after the batch process: " +
                    std::to_string(findings.batchStatus) +
                    (findings.batchFailures.empty() ? "; no failure listed"
                                                    : "; listed: " + findings.batchFailures));
    }

    // Rows 3 and 4: the formatters through xargs, and the engine's whole batch.
    void formattingRows() {
        const std::string tidied = tidiedTree();
        const FormatterCommands commands = formatterCommands();
        FormattingFindings findings;
        Contender reference = viaXargs("`clang-format-16 -i`", work_ + "/clang",
                                       commands.clangFormat, tidied, findings);
        reference.label += " (reference)";
        Contender ours = viaXargs("`code.exe -A1 -a -c -x -j -n`", work_ + "/code",
                                  commands.codeExe, tidied, findings);
        const bool withBatch = options_.rows.find('4') != std::string::npos;
        Contender batch = batchContender(findings);

        std::printf("\nRows 3–4: formatting %zu files with %d processes at a time\n", names_.size(),
                    cpus_);
        std::fflush(stdout);
        warmUp(commands, tidied, withBatch ? &batch : nullptr, findings);
        std::vector<Contender*> contenders = {&reference, &ours};
        if (withBatch) {
            contenders.push_back(&batch);
        }
        alternate(contenders, options_.runs);
        rowThree(reference, ours, findings);
        if (withBatch) {
            rowFour(ours, batch, findings);
        }
    }

    // A copy of the program `from` at `to`, executable.
    static void copyProgram(const std::string& from, const std::string& to) {
        writeFile(to, readFile(from));
        ::chmod(to.c_str(), 0755);
    }

    // One run of the real window, driven by tarvelin-window-drive, in `mode` on the file
    // `chosen`; gives the first line of what it measured.
    std::string driveWindow(const std::string& mode, const std::string& chosen) {
        // Both names are shared by all drives: the result is read before the next drive starts,
        // and the log grows with each.
        const std::string result = work_ + "/window-result";
        const std::string log = work_ + "/window.log";
        const TimedRun run =
            timeProgram({windowBin_ + "/tarvelin-window-drive", mode, chosen, result},
                        Redirects{"", log});
        // The start of the log goes into the message, because the window's own output is sent
        // there and not to the terminal.
        if (run.reaped.status != 0) {
            throw std::runtime_error("the window exited with " +
                                     std::to_string(run.reaped.status) + ": " +
                                     readFile(log).substr(0, 400));
        }
        const std::string text = readFile(result);
        return text.substr(0, text.find('\n'));
    }

    // Whether row 5 can run: an X display and the window built; else a note says why not.
    bool windowCanRun() {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0' ||
            ::access((programFolder_ + "/tarvelin-window-drive").c_str(), X_OK) != 0) {
            table_.note("Row 5: not run; it needs an X display (bench/run.sh starts Xvfb through "
                        "xvfb-run) and the window built");
            return false;
        }
        return true;
    }

    // A program folder of the window's own: the window beside a code.exe that exits 0 at once.
    void makeWindowBin() {
        windowBin_ = work_ + "/window-bin";
        makeFolders(windowBin_);
        copyProgram(programFolder_ + "/tarvelin-window-drive", windowBin_ + "/tarvelin-window-drive");
        copyProgram(programFolder_ + "/bench-noop-formatter", windowBin_ + "/code.exe");
    }

    // Pass 1 through the real window against the engine alone, on the same files.
    void windowPassOne(const std::string& workload) {
        std::string failures;
        Contender engine{"engine alone (no events, fake launch), press to end of pass 1", [&] {
                             const std::string folder = work_ + "/window-engine";
                             const std::string result = work_ + "/window-engine-result";
                             freshCopy(work_ + "/pristine", folder);
                             expectSuccess(timeProgram({self_, "pass1-timed",
                                                        folder + "/" + names_.front(), result}),
                                           "the engine");
                             const std::string text = readFile(result);
                             failures += text.substr(text.find('\n') + 1);
                             return std::atof(text.c_str());
                         }};
        Contender window{"real window under Xvfb, press to end of pass 1", [&] {
                             const std::string folder = work_ + "/window-gui";
                             freshCopy(work_ + "/pristine", folder);
                             return std::atof(
                                 driveWindow("pass1", folder + "/" + names_.front()).c_str());
                         }};
        alternate({&engine, &window}, 1); // warm-up, not counted
        for (Contender* contender : {&engine, &window}) {
            contender->seconds.clear();
        }
        failures.clear();
        alternate({&engine, &window}, options_.quickRuns);
        const double ratio = window.middle() / engine.middle();
        table_.row({"5", workload, engine.label, engine.summary(), "1.00", ""});
        table_.row({"", "", window.label, window.summary(), format("%.2f", ratio),
                   format("≤1.15×: %.2f× ", ratio) + check(ratio <= 1.15)});
        const std::size_t same =
            countIdentical(work_ + "/window-gui", work_ + "/window-engine", names_);
        table_.note("Row 5: window output identical to the engine's in " + std::to_string(same) +
                    "/" + std::to_string(names_.size()) + " files" +
                    (failures.empty() ? "; no failures" : "; failures: " + failures));
        removeTree(work_ + "/window-engine");
        removeTree(work_ + "/window-gui");
    }

    // The longest gap between two handled events, from the press until the last formatter
    // has ended, over 5,000 files (a timer at 10 ms, in the window itself).
    void windowGaps() {
        constexpr int kGapFiles = 5000;
        const std::string gapPristine = work_ + "/gap-pristine";
        makeFolders(gapPristine);
        writeSourceTree(gapPristine, kGapFiles, options_.fileBytes, 20261223);
        const std::string gapFolder = work_ + "/window-gaps";
        std::string gapLines;
        long worst = 0;
        for (int run = 0; run < 3; ++run) {
            freshCopy(gapPristine, gapFolder);
            // longest, in pass 1, while formatting, after; the run's seconds; the thread's
            // processor time in the longest
            std::istringstream measured(
                driveWindow("gaps", gapFolder + "/" + listFiles(gapFolder).front()));
            long longest = 0, tidying = 0, formatting = 0, after = 0, ran = 0;
            double seconds = 0;
            measured >> longest >> tidying >> formatting >> after >> seconds >> ran;
            worst = std::max(worst, longest);
            gapLines += (run ? "; " : "") + std::to_string(longest) + " ms, the thread running " +
                        std::to_string(ran) + " ms of it (longest in pass 1 " +
                        std::to_string(tidying) + ", while formatting " +
                        std::to_string(formatting) + ", after " + std::to_string(after) +
                        format("; run of %.1f s)", seconds);
        }
        table_.note("Row 5: longest gap between two events the window handled over " +
                    std::to_string(kGapFiles) + " files, press to the last formatter's end, 3 runs: " +
                    gapLines + "; ≤100 ms " + check(worst <= 100));
        removeTree(gapFolder);
        removeTree(gapPristine);
    }

    // Row 5: pass 1 through the real window on an X server, against the engine alone, on the
    // same files; code.exe beside the window does nothing. Then the longest gap between two
    // events the window handled over a larger folder.
    void windowRow() {
        const std::string workload = std::to_string(names_.size()) + " files × " +
                                     std::to_string(options_.fileBytes / 1024) +
                                     " KiB, pass 1 through the real window";
        std::printf("\nRow 5: %s\n", workload.c_str());
        if (!windowCanRun()) {
            return;
        }
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        makeWindowBin();
        windowPassOne(workload);
        windowGaps();
    }

    Options options_;
    std::string self_;
    std::string sed_;
    std::string xargs_;
    int cpus_;
    std::string programFolder_;
    std::string codeExe_;
    std::string worker_;
    std::string clangFormat_;
    std::string referenceStyle_;
    std::string work_;
    std::string windowBin_; // the window's own program folder (row 5)
    std::vector<std::string> names_;
    Table table_;
    int goals_ = 0; // goals checked
    int met_ = 0;   // of those, the ones met
};

} // namespace

// Gives 0 even when goals were missed; the table and its note tell of those. What fails outright
// is thrown, and main turns it into a message and exit code 1.
int runBenchmark(const Options& options) {
    return Benchmark(options).run();
}

} // namespace tarvelin::bench
