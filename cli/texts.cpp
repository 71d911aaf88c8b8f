#include "cli/texts.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvelin::cli {
namespace {

// One text in both languages.
struct Entry {
    Text text;
    std::string_view english;
    std::string_view chinese;
};

// The table, in the order of Text.
constexpr std::array<Entry, static_cast<std::size_t>(Text::End)> kTable{{
    {Text::Help,
     "Usage: tarvelin [FILE]\n"
     "Opens the window that tidies the C sources (*.c and *.h) of a folder: removes their\n"
     "empty lines, then formats each with code.exe -A1 -a -c -x -j -n. Given a FILE, the\n"
     "window opens with that file chosen, as if it had been dropped on it.\n"
     "\n"
     "  --help           show this help and exit\n"
     "  --version        show the version and exit\n"
     "  --               end of options; a FILE starting with '-' may follow\n"
     "\n"
     "Exit status: 0 the window was closed, 1 it could not be opened, 2 wrong command line.\n",
     "用法:tarvelin [文件]\n"
     "打开整理文件夹中 C 代码(*.c 和 *.h)的窗口:先删除其中的空行,再用\n"
     "code.exe -A1 -a -c -x -j -n 逐个格式化。给出文件时,窗口打开时该文件已选好,\n"
     "如同拖放到窗口上一样。\n"
     "\n"
     "  --help           显示本帮助并退出\n"
     "  --version        显示版本并退出\n"
     "  --               选项到此为止;其后的文件名可以以 '-' 开头\n"
     "\n"
     "退出状态:0 窗口已关闭,1 无法打开窗口,2 命令行有误。\n"},
    {Text::Version, "tarvelin (Tarvelin) {}\n", "tarvelin (Tarvelin) {}\n"},
    {Text::UsageLine, "tarvelin: {} (usage: tarvelin [FILE]; see --help)",
     "tarvelin: {}(用法:tarvelin [文件];详见 --help)"},
    {Text::UnknownOption, "unknown option '{}'", "未知选项 '{}'"},
    {Text::NoPath, "no PATH given", "没有给出路径"},
    {Text::EmptyPath, "a PATH is empty", "路径为空"},
    {Text::WindowTakesOne, "the window opens one file, got {}",
     "窗口只能打开一个文件,却给出了 {} 个"},
    {Text::RecursiveNeedsRun, "-r works only with --tidy or --check",
     "-r 只能与 --tidy 或 --check 一起使用"},
    {Text::WindowNotStarted, "tarvelin: cannot start the window {}: {}",
     "tarvelin: 无法启动窗口 {}:{}"},
    {Text::RemovingLines, "removing empty lines", "删除空行"},
    {Text::Formatting, "formatting", "格式化"},
    {Text::CheckingLines, "checking for empty lines", "检查空行"},
    {Text::CheckingLayout, "checking the layout", "检查格式"},
    {Text::PhaseLine, "{}: {}, {} files", "{}:{},共 {} 个文件"},
    {Text::ProgressLine, "{} {}/{} {}", "{} {}/{} {}"},
    {Text::FailureLine, "{}: {}", "{}: {}"},
    {Text::TidySummary,
     "{} files: {} without their empty lines, {} formatted, {} unchanged, {} failed",
     "共 {} 个文件:{} 个删除了空行,{} 个已格式化,{} 个无需改动,{} 个未能整理"},
    {Text::CheckSummary, "{} files: {} would change, {} unchanged, {} could not be checked",
     "共 {} 个文件:{} 个需要改动,{} 个无需改动,{} 个无法检查"},
}};

// Whether the table holds every text in the order of Text.
constexpr bool tableInOrder() {
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        if (static_cast<std::size_t>(kTable[i].text) != i) {
            return false;
        }
    }
    return true;
}
static_assert(tableInOrder(), "kTable must list every text in the order of Text");

} // namespace

Language languageOf(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value != nullptr && value[0] != '\0') {
            return std::strncmp(value, "zh", 2) == 0 ? Language::Chinese : Language::English;
        }
    }
    return Language::English;
}

Language environmentLanguage() {
    return languageOf(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

std::string_view words(Text text, Language language) {
    const Entry& entry = kTable.at(static_cast<std::size_t>(text));
    return language == Language::Chinese ? entry.chinese : entry.english;
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(pattern.size() + 64);
    auto value = values.begin();
    std::size_t from = 0;
    for (;;) {
        const std::size_t hole = pattern.find("{}", from);
        if (hole == std::string_view::npos || value == values.end()) {
            out.append(pattern.substr(from));
            return out;
        }
        out.append(pattern.substr(from, hole - from));
        out.append(*value++);
        from = hole + 2;
    }
}

std::string say(Language language, Text text, std::initializer_list<std::string_view> values) {
    return fill(words(text, language), values);
}

std::string usageLine(Language language, const UsageError& error) {
    Text problem = Text::UnknownOption;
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
    }
    const std::string detail = oneLine(error.detail);
    return say(language, Text::UsageLine, {say(language, problem, {detail})});
}

std::string oneLine(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out.append(escaped);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace tarvelin::cli
