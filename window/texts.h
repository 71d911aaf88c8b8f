#pragma once

#include "core/failure.h"
#include "core/reason_table.h"
#include "engine/message.h"

#include <string>
#include <vector>

// Every text the window shows the user, in Chinese, UTF-8.
namespace tarvelin::text {

// The window's caption; a batch adds its progress.
inline constexpr const char* kCaption = "Tarvelin";
// The words in brackets after it for each phase of a running batch.
inline constexpr const char* kTidyingCaption = "整理";
inline constexpr const char* kFormattingCaption = "格式化";
// The controls' captions.
inline constexpr const char* kStartButton = "开始整理";
inline constexpr const char* kQuitButton = "退出";
inline constexpr const char* kFormatButton = "C,H代码整理";
inline constexpr const char* kInstructions =
    "把要整理的文件名拖放到蓝色的文本框内程序会开始对整个目录下的.c和..h的文件进行格式整理!";
inline constexpr const char* kContactPrompt = "有什么意见和问题可以和我联系:";
inline constexpr const char* kContactIm = "问题与建议:请在项目问题列表提出";
inline constexpr const char* kContactMail = "也欢迎在项目主页留言交流心得";
// The button of every message box.
inline constexpr const char* kOkButton = "确定";

// The messages' titles and words.
inline constexpr const char* kErrorTitle = "错误!";
inline constexpr const char* kDoneTitle = "Tarvelin!";
inline constexpr const char* kOpenFile = "请打开文件";
inline constexpr const char* kDonePrefix = "整理完毕,共";
inline constexpr const char* kDoneSuffix = "个文件";
inline constexpr const char* kNotFound = "找不到文件:";
inline constexpr const char* kFolderUnreadable = "无法读取文件夹:";
inline constexpr const char* kFailedFiles = "以下文件未能整理:";
inline constexpr const char* kFormatterMissing = "找不到格式化程序:";
// The journal held by a stopped or stalled process: its id goes between the two, its lock after.
inline constexpr const char* kJournalHeldPrefix = "整理日志被已停止或无进展的进程 ";
inline constexpr const char* kJournalHeldSuffix =
    " 占用,未改动任何文件。请让它继续运行或结束它,然后再整理:";
// In the caption while a batch waits long for the journal.
inline constexpr const char* kJournalWaitCaption = "等待整理日志";
inline constexpr const char* kUnformattedFiles = "以下文件未能格式化:";
inline constexpr const char* kFormattingNotes = "格式化未等待排队轮次:";
inline constexpr const char* kNotUndoable = "以下文件整理后无法撤销:";
inline constexpr const char* kNoLeaseGuard = "以下文件替换时未能防止其他程序同时写入:";
// The undo of the last run: its question, its buttons, and what it tells.
inline constexpr const char* kConfirmUndo = "撤销上次整理?";
inline constexpr const char* kCancelButton = "取消";
inline constexpr const char* kNothingToUndo = "没有可以撤销的整理:";
inline constexpr const char* kUndonePrefix = "撤销完毕,共";
inline constexpr const char* kNotUndone = "以下文件未能撤销:";
// How many files a list of failures holds, after its heading.
inline constexpr const char* kCountPrefix = "共";
inline constexpr const char* kCountSuffix = "个";

// Why `failure` happened, in the window's words; for a file whose empty lines were removed
// before, never that it was left as it was.
std::string reasonText(const Failure& failure, bool linesRemoved = false);

// A message as the window shows it: its title, its text, and for a list of files, the whole
// list, one "PATH: reason" line a file, shown where it can be scrolled and copied.
struct ShownMessage {
    std::string title;
    std::string text;
    std::string details;
};

// The title and words of `message`. Every path in them has its control bytes escaped, so a
// name never makes a line of its own.
ShownMessage shownMessage(const Message& message);

} // namespace tarvelin::text
