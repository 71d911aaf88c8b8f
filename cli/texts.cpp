/*
 * Turns the command line's messages into text a person reads, in English or Chinese. The wording
 * sits in one compile-time table indexed by the numeric value of Text, and a static_assert keeps
 * rows and enumerators in step. A message takes one path: words() picks the row and the language's
 * column, fill() puts values into its "{}" holes, and say() joins the two. The line builders
 * further down choose a Text, prepare its values and go through say(), while the wording of
 * failures is handed to the reason tables instead. The language is worked out from the locale
 * variables and then passed into each call, so nothing here holds mutable state.
 */
#include "cli/texts.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace tarvelin::cli {
namespace {

// One text in both languages.
struct Entry {
    // Not needed for the lookup, which goes by position; it repeats the row's key so that
    // tableInOrder() can compare the two.
    Text text;
    // The holes "{}" are filled strictly from left to right, so both languages must have the same
    // number of holes and want the values in the same order. A translation that needs another word
    // order has to be phrased around this, as the holes carry no numbers.
    std::string_view english;
    std::string_view chinese;
};

// The table, in the order of Text.
constexpr std::array<Entry, static_cast<std::size_t>(Text::End)> kTable{{
    {Text::Help,
     "Usage: tarvelin [FILE]\n"
     "       tarvelin --tidy [-r] [-q] [--exclude=GLOB]... [--no-ignore] PATH...\n"
     "       tarvelin --check [-r] [-q] [--diff] [-z] [--exclude=GLOB]... PATH...\n"
     "       tarvelin --undo [--check] [--removed-too] [--run ID] [PATH]\n"
     "       tarvelin --undo --list [PATH]\n"
     "Tidies the C sources (*.c and *.h) of a folder: removes their empty lines, then\n"
     "formats each with code.exe -A1 -a -c -x -j -n.\n"
     "\n"
     "Without --tidy or --check the window opens; given a FILE, with that file chosen, as\n"
     "if it had been dropped on the window.\n"
     "\n"
     "  --tidy           tidy without a window: for each PATH, that file alone or the\n"
     "                   files of that folder, the same two passes as the window; at\n"
     "                   most one formatter per processor works at a time\n"
     "  --check          change nothing: list on standard output each file that --tidy\n"
     "                   would change\n"
     "  --diff           with --check: print instead a unified diff of what --tidy would\n"
     "                   write (patch -p0 applies it)\n"
     "  -z               with --check: end each name listed with NUL, not a line end\n"
     "  --exclude=GLOB   leave out the paths below a named folder that GLOB matches\n"
     "                   (fnmatch, '/' matched only by '/'; a folder with all below it)\n"
     "  --no-ignore      in a git work tree, take in what git ignores too\n"
     "  -r, --recursive  the folders below each folder too; symbolic links are not\n"
     "                   followed and hidden folders are skipped\n"
     "  -q, --quiet      print only the files left alone: no progress, no notes and\n"
     "                   no summary\n"
     "  --undo           put back the files of the last run on PATH's folder (or of the\n"
     "                   last run) that still hold what it wrote; with --check, only\n"
     "                   list them. The journals are kept in $XDG_STATE_HOME/tarvelin\n"
     "                   (~/.local/state/tarvelin): the last 10 runs, within 1 GiB\n"
     "  --removed-too    with --undo: make again the files removed since the run\n"
     "  --list           with --undo: list the runs kept, the newest first (on PATH's\n"
     "                   folder), each with its ID; touch nothing\n"
     "  --run ID         with --undo: undo the run of that ID instead of the last\n"
     "  -h, --help       show this help and exit\n"
     "  --version        show the version and exit\n"
     "  --               end of options; a PATH starting with '-' may follow\n"
     "\n"
     "Progress, each file left alone (\"PATH: reason\"), the entries skipped by rule\n"
     "(links, FIFOs; notes, not failures) and a closing summary go to standard error.\n"
     "\n"
     "Exit status: 0 every file handled (--check: none would change), 1 a file failed\n"
     "(--check: a file would change or could not be checked), 2 wrong command line,\n"
     "130 interrupted.\n",
     "用法:tarvelin [文件]\n"
     "      tarvelin --tidy [-r] [-q] [--exclude=模式]... [--no-ignore] 路径...\n"
     "      tarvelin --check [-r] [-q] [--diff] [-z] [--exclude=模式]... 路径...\n"
     "      tarvelin --undo [--check] [--removed-too] [--run 编号] [路径]\n"
     "      tarvelin --undo --list [路径]\n"
     "整理文件夹中的 C 代码(*.c 和 *.h):先删除其中的空行,再用\n"
     "code.exe -A1 -a -c -x -j -n 逐个格式化。\n"
     "\n"
     "不带 --tidy 或 --check 时打开窗口;给出文件时,该文件已选好,如同拖放到窗口上一样。\n"
     "\n"
     "  --tidy           不开窗口直接整理:每个路径可以是文件(只整理该文件)或文件夹\n"
     "                   (整理其中的文件),与窗口相同的两遍处理;同时工作的格式化程序\n"
     "                   不超过处理器个数\n"
     "  --check          不做任何改动:在标准输出上列出 --tidy 会改动的每个文件\n"
     "  --diff           与 --check 一起:改为输出 --tidy 将写入内容的统一差异\n"
     "                   (可用 patch -p0 应用)\n"
     "  -z               与 --check 一起:列出的每个文件名以 NUL 结尾,而不是换行\n"
     "  --exclude=模式   排除所给文件夹下与模式匹配的路径(fnmatch,'/' 只与 '/' 匹配;\n"
     "                   匹配的文件夹连同其下的一切)\n"
     "  --no-ignore      在 git 工作树中,也包括 git 忽略的文件\n"
     "  -r, --recursive  也整理下面各层文件夹;不跟随符号链接,跳过隐藏文件夹\n"
     "  -q, --quiet      只列出未能整理的文件:不显示进度、说明和汇总\n"
     "  --undo           把路径所在文件夹上一次整理(或最近一次整理)中仍是整理结果的文件\n"
     "                   恢复原样;与 --check 一起时只列出这些文件。日志保存在\n"
     "                   $XDG_STATE_HOME/tarvelin(~/.local/state/tarvelin):最近 10 次,\n"
     "                   不超过 1 GiB\n"
     "  --removed-too    与 --undo 一起:整理后被删除的文件也重新创建为原样\n"
     "  --list           与 --undo 一起:列出保存的整理(最新的在前,可限于路径所在\n"
     "                   文件夹)及其编号;不改动任何文件\n"
     "  --run 编号       与 --undo 一起:撤销该编号的整理,而不是最近一次\n"
     "  -h, --help       显示本帮助并退出\n"
     "  --version        显示版本并退出\n"
     "  --               选项到此为止;其后的路径可以以 '-' 开头\n"
     "\n"
     "进度、未能整理的每个文件(\"路径: 原因\")、按规则跳过的条目(链接、命名管道;\n"
     "只是说明,不算失败)和最后的汇总写到标准错误。\n"
     "\n"
     "退出状态:0 所有文件都已处理(--check:没有文件需要改动),1 有文件未能整理\n"
     "(--check:有文件需要改动或无法检查),2 命令行有误,130 被中断。\n"},
    {Text::Version, "tarvelin (Tarvelin) {}\n", "tarvelin (Tarvelin) {}\n"},
    {Text::UsageLine,
     "tarvelin: {} (usage: tarvelin [--tidy | --check] [-r] [-q] PATH...; see --help)",
     "tarvelin: {}(用法:tarvelin [--tidy | --check] [-r] [-q] 路径...;详见 --help)"},
    {Text::UnknownOption, "unknown option '{}'", "未知选项 '{}'"},
    {Text::NoPath, "no PATH given", "没有给出路径"},
    {Text::EmptyPath, "a PATH is empty", "路径为空"},
    {Text::WindowTakesOne, "the window opens one file, got {}; --tidy and --check take more",
     "窗口只能打开一个文件,却给出了 {} 个;--tidy 和 --check 可以处理多个"},
    {Text::RecursiveNeedsRun, "-r works only with --tidy or --check",
     "-r 只能与 --tidy 或 --check 一起使用"},
    {Text::UndoTakesOne, "--undo takes one PATH at most, got {}", "--undo 最多接受一个路径,却给出了 {} 个"},
    {Text::UndoWithTidy, "--undo goes alone, or with --check and --removed-too",
     "--undo 只能单独使用,或与 --check 和 --removed-too 一起使用"},
    {Text::RunNeedsId, "--run needs the ID of a run, as --undo --list shows it",
     "--run 需要一次整理的编号(见 --undo --list)"},
    {Text::QuietNeedsRun, "-q works only with --tidy or --check",
     "-q 只能与 --tidy 或 --check 一起使用"},
    {Text::NoDisplay, "no display: the window cannot open; use --tidy or --check",
     "没有显示器:无法打开窗口;请使用 --tidy 或 --check"},
    {Text::WindowNotStarted, "tarvelin: cannot start the window {}: {}",
     "tarvelin: 无法启动窗口 {}:{}"},
    {Text::RemovingLines, "removing empty lines", "删除空行"},
    {Text::Formatting, "formatting", "格式化"},
    {Text::CheckingLines, "checking for empty lines", "检查空行"},
    {Text::CheckingLayout, "checking the layout", "检查格式"},
    {Text::PhaseLine, "{}: {}, files: {}", "{}:{},共 {} 个文件"},
    {Text::ProgressLine, "{} {}/{} ", "{} {}/{} "},
    {Text::FailureLine, "{}: {}", "{}: {}"},
    {Text::FolderUnreadable, "the folder cannot be read", "无法读取文件夹"},
    {Text::FormatterMissing, "the formatter cannot be started, so no file of {} was touched",
     "无法启动格式化程序,{} 中的文件都未改动"},
    {Text::Interrupted, "interrupted: the formatters already started have ended, and the files "
                        "not reached are as they were",
     "已中断:已启动的格式化程序都已结束,尚未处理的文件保持原样"},
    {Text::TidySummary,
     "files: {}, formatted: {}, only empty lines removed: {}, unchanged: {}, failed: {}",
     "共 {} 个文件:{} 个已格式化,{} 个只删除了空行,{} 个无需改动,{} 个未能整理"},
    {Text::CheckSummary, "files: {}, would change: {}, unchanged: {}, could not be checked: {}",
     "共 {} 个文件:{} 个需要改动,{} 个无需改动,{} 个无法检查"},
    {Text::NothingToUndo, "tarvelin: no run to undo", "tarvelin:没有可以撤销的整理"},
    {Text::UndoRunLine, "undoing the run of {} on {}", "撤销 {} 对 {} 的整理"},
    {Text::UndoAlreadyAsBefore, "already as it was before the run", "已是整理前的样子"},
    {Text::UndoFailed, "could not be restored: {}", "无法恢复:{}"},
    {Text::UndoSummary, "files: {}, restored: {}, already as before: {}, left as they are: {}",
     "共 {} 个文件:{} 个已恢复,{} 个已是原样,{} 个保持现状"},
    {Text::UndoCheckSummary,
     "files: {}, would be restored: {}, already as before: {}, would be left as they are: {}",
     "共 {} 个文件:{} 个将恢复,{} 个已是原样,{} 个将保持现状"},
    {Text::UndoStopped,
     "tarvelin: the undo stopped on an error it could not deal with ({}); files not reached are "
     "as they were",
     "tarvelin:撤销因无法处理的错误而停止({});尚未处理的文件保持原样"},
    {Text::UndoListLine, "{}  {}  {}  {}  files: {}, {} KiB", "{}  {}  {}  {}  共 {} 个文件,{} KiB"},
    {Text::UndoKindTidy, "tidy", "整理"},
    {Text::UndoKindUndo, "undo", "撤销"},
    {Text::NoSuchRun, "tarvelin: no run {} is kept (see --undo --list)",
     "tarvelin:没有保存编号为 {} 的整理(见 --undo --list)"},
    {Text::RemovedTooHint, "files removed since the run were left; {} makes them again",
     "整理后被删除的文件未重新创建;{} 可重新创建它们"},
    {Text::RunStillGoing, "tarvelin: run {} is still going; undo it once it has ended",
     "tarvelin:整理 {} 仍在进行;请在它结束后再撤销"},
    {Text::NotReachedPart, ", not reached: {}", ",{} 个未处理"},
    {Text::NotFormattedPart, ", formatting not reached: {}", ",{} 个未格式化"},
    {Text::SkippedPart, ", skipped by rule: {}", ",{} 个按规则跳过"},
    {Text::WaitingLine, "{}: waiting for its formatter, process {} ({})",
     "{}:正在等待其格式化进程 {}({})"},
    {Text::StateStopped, "stopped", "已停止"},
    {Text::StateRunning, "running", "运行中"},
    {Text::StateUnknown, "not known", "未知"},
    {Text::JournalWaitingLine, "{}: waiting for the journal of the runs, held by process {} ({})",
     "{}:正在等待整理日志,它被进程 {} 占用({})"},
    {Text::JournalHeldLine,
     "{}: the journal of the runs is held by process {}, which is stopped or makes no progress; "
     "no file was touched (let it go on or end it, then run again)",
     "{}:整理日志被已停止或无进展的进程 {} 占用,未改动任何文件(请让它继续运行或结束它,然后再运行)"},
    {Text::OptionNeedsValue, "option '{}' needs a value", "选项 '{}' 需要一个值"},
    {Text::ModesConflict, "--tidy and {} cannot go together: {} touches nothing",
     "--tidy 不能与 {} 一起使用:{} 不改动任何文件"},
    {Text::OptionNeedsRun, "{} works only with --tidy or --check",
     "{} 只能与 --tidy 或 --check 一起使用"},
    {Text::OptionNeedsCheck, "{} works only with --check", "{} 只能与 --check 一起使用"},
    {Text::LeftOutByPattern, "left out by --exclude={}", "按 --exclude={} 排除"},
    {Text::LeftOutByGit, "ignored by git, left out (--no-ignore takes it in)",
     "被 git 忽略,已排除(--no-ignore 可将其包括在内)"},
    {Text::NoSources, "no *.c or *.h files in {}; -r for the folders below",
     "{} 中没有 *.c 或 *.h 文件;-r 可包括下面的文件夹"},
    {Text::NothingToUndoOn, "tarvelin: no run to undo on {}", "tarvelin:{} 上没有可以撤销的整理"},
    {Text::UndoCheckRunLine, "the run of {} on {} would be undone as follows",
     "{} 对 {} 的整理撤销时将如下"},
}};

// Whether the table holds every text in the order of Text.
constexpr bool tableInOrder() {
    // Row i has to carry the enumerator whose value is i. A row left out in the middle shifts the
    // later ones and shows up as a mismatch. One left out at the end shows up too: std::array
    // fills the missing rows with zeros, and a key of 0 does not equal the last index.
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        if (static_cast<std::size_t>(kTable[i].text) != i) {
            return false;
        }
    }
    return true;
}
// words() indexes without looking at the key, so a misplaced row would silently print another
// message; here it stops the build instead. A new enumerator in Text therefore needs its row at
// the same position, before Text::End, which gives the table its size.
static_assert(tableInOrder(), "kTable must list every text in the order of Text");

} // namespace

// Follows the usual locale precedence: LC_ALL over LC_MESSAGES over LANG. The first value that is
// set decides alone, even when it is not Chinese: LC_ALL=C with LANG=zh_CN.UTF-8 gives English.
// With LC_ALL empty, LC_MESSAGES=zh_CN.UTF-8 and LANG=en_US.UTF-8 the result is Chinese.
Language languageOf(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        // An empty variable counts as unset and passes the choice on to the next one. The null
        // test has to come first, since value[0] may not be read through a null pointer.
        if (value != nullptr && value[0] != '\0') {
            // Only the first two bytes are compared, and case matters, so zh, zh_CN.UTF-8 and
            // zh_TW all choose Chinese whatever region or encoding follows.
            return std::strncmp(value, "zh", 2) == 0 ? Language::Chinese : Language::English;
        }
    }
    return Language::English;
}

// getenv() gives null for an unset variable, which languageOf() accepts. The environment is read
// again on each call; runProgram() asks once at the start and hands the result on, so one run
// keeps to one language.
Language environmentLanguage() {
    return languageOf(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

// Gives the raw pattern with its holes unfilled. The view points into a string literal, so it
// stays valid for the whole program and may be kept. at() throws std::out_of_range for Text::End,
// which has no row.
std::string_view words(Text text, Language language) {
    const Entry& entry = kTable.at(static_cast<std::size_t>(text));
    return language == Language::Chinese ? entry.chinese : entry.english;
}

// Copies the pattern piece by piece, a value going in at each hole. With "{}: {}" and the values
// "a.c" and "busy", holes are found at 0 and 4, the text between them is ": ", and the result is
// "a.c: busy". Inserted values are not searched again, so a path that itself contains "{}" comes
// out as it is and takes no later value.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    // The extra 64 bytes only spare reallocations while values are added; longer values still fit,
    // as the string grows.
    out.reserve(pattern.size() + 64);
    auto value = values.begin();
    std::size_t from = 0;
    for (;;) {
        const std::size_t hole = pattern.find("{}", from);
        // Too few or too many values are no error: when the values run out, the holes left over
        // are printed as "{}", and values beyond the last hole are dropped. Testing for the end
        // here also keeps the iterator from being read past the last value below.
        if (hole == std::string_view::npos || value == values.end()) {
            // When the pattern ends in a hole, `from` equals its size; substr() allows that and
            // gives an empty view.
            out.append(pattern.substr(from));
            return out;
        }
        out.append(pattern.substr(from, hole - from));
        out.append(*value++);
        // Steps over the two bytes of "{}" in the pattern.
        from = hole + 2;
    }
}

// The values are only views, but they need to live no longer than this call, because fill() copies
// them into the string returned. Callers can therefore pass temporaries such as the result of
// oneLine().
std::string say(Language language, Text text, std::initializer_list<std::string_view> values) {
    return fill(words(text, language), values);
}

// Builds the line in two rounds: the problem's own text is filled first, and the result then
// becomes the single value of Text::UsageLine. A NoPath error in English starts "tarvelin: no PATH
// given (usage:". No line end is added; runProgram() appends it.
std::string usageLine(Language language, const UsageError& error) {
    Text problem = Text::UnknownOption;
    // Every UsageProblem has its case and there is no default, so a compiler that warns about
    // unhandled enumerators can point here when one is added. The value set above keeps `problem`
    // defined in any event.
    switch (error.problem) {
    case UsageProblem::UnknownOption:
        problem = Text::UnknownOption;
        break;
    case UsageProblem::NoPath:
        problem = Text::NoPath;
        break;
    case UsageProblem::EmptyPath:
        problem = Text::EmptyPath;
        break;
    case UsageProblem::WindowTakesOne:
        problem = Text::WindowTakesOne;
        break;
    case UsageProblem::RecursiveNeedsRun:
        problem = Text::RecursiveNeedsRun;
        break;
    case UsageProblem::UndoTakesOne:
        problem = Text::UndoTakesOne;
        break;
    case UsageProblem::UndoWithTidy:
        problem = Text::UndoWithTidy;
        break;
    case UsageProblem::RunNeedsId:
        problem = Text::RunNeedsId;
        break;
    case UsageProblem::QuietNeedsRun:
        problem = Text::QuietNeedsRun;
        break;
    case UsageProblem::OptionNeedsValue:
        problem = Text::OptionNeedsValue;
        break;
    case UsageProblem::ModesConflict:
        problem = Text::ModesConflict;
        break;
    case UsageProblem::OptionNeedsRun:
        problem = Text::OptionNeedsRun;
        break;
    case UsageProblem::OptionNeedsCheck:
        problem = Text::OptionNeedsCheck;
        break;
    }
    const std::string detail = oneLine(error.detail);
    // The detail is given twice because the text of ModesConflict names the second mode in two
    // places: "--tidy and --check cannot go together: --check touches nothing". Texts with one
    // hole use the first copy, and those with none, such as NoPath, ignore both.
    return say(language, Text::UsageLine, {say(language, problem, {detail, detail})});
}

namespace {

// The reasons' words in `language`.
const ReasonTable& reasonsIn(Language language) {
    // The one place where a language is tied to a table of reasons, so the two functions below
    // cannot differ in their choice.
    return language == Language::Chinese ? chineseReasons() : englishReasons();
}

} // namespace

// Only picks the table; describe() builds the words from the failure and from linesRemoved, which
// is passed through unchanged.
std::string reasonWords(Language language, const Failure& failure, bool linesRemoved) {
    return describe(reasonsIn(language), failure, linesRemoved);
}

std::string withoutTurnsWords(Language language, const Failure& note) {
    return describeWithoutTurns(reasonsIn(language), note);
}

// A holder of 0 or less stands for a process that is not known. It is printed as "?" with the
// state "not known", whereas holder 4321 with `stopped` true ends the English line in "held by
// process 4321 (stopped)".
std::string journalWaitingLine(Language language, const std::string& path, pid_t holder,
                               bool stopped) {
    // The holder is tested before `stopped`, so that flag has no effect when the process is not
    // known.
    const Text state = holder <= 0 ? Text::StateUnknown
                       : stopped   ? Text::StateStopped
                                   : Text::StateRunning;
    // The values must follow the order of the holes: path, process, state. The strings made here
    // are temporaries that last until say() has returned, which is long enough for the views on
    // them.
    return say(language, Text::JournalWaitingLine,
               {oneLine(path), holder > 0 ? std::to_string(holder) : std::string("?"),
                words(state, language)});
}

// The text has two holes, the path and then the process, so held.detail has to carry the process
// number already written as text; it is not checked here.
std::string journalHeldLine(Language language, const Failure& held) {
    return say(language, Text::JournalHeldLine, {oneLine(held.path), oneLine(held.detail)});
}

} // namespace tarvelin::cli
