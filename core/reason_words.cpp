/*
 * Holds the words for failures in two languages and hands out each set as one constant
 * ReasonTable. A row pairs a Reason with its words and an Ending; a table joins the rows of one
 * language to its way of wording error numbers, its joint and its closing phrases. No message is
 * put together here: a caller takes a table from englishReasons() or chineseReasons() and passes
 * it to describe() or describeWithoutTurns(). Both arrays cover the same reasons, so a new Reason
 * needs a row in each, and a name in kReasonNames of core/report_record.cpp to travel in a report.
 */
#include "core/reason_words.h"

#include <cerrno>
#include <system_error>

namespace tarvelin {
namespace {

// For words that tell only the cause, so that the file's fate still has to be added. The English
// ReadOnly row becomes "read-only file; left as it is", or "read-only file; not formatted (empty
// lines removed)" when the empty lines went before. Words that already tell the fate must not use
// it, or the message would say it twice.
constexpr Ending kLeft = Ending::LeftAsIs;
// For words that already tell what became of the file, such as "removed while it was being
// formatted; not made again". The choice belongs to the words, not to the reason: ReadOnly is
// kLeft in English but kOwn in Chinese, whose words add that the file was not tidied. Rewording a
// row therefore means checking its ending too. Ending::Open needs no short name, as a row without
// a third value gets it from ReasonWords.
constexpr Ending kOwn = Ending::Own;

// The English words of every reason.
constexpr ReasonWords kEnglish[] = {
    {Reason::System, "the system refused"},
    {Reason::SymbolicLink, "a symbolic link, not followed", kOwn},
    {Reason::NotRegular, "not a regular file", kLeft},
    {Reason::ReadOnly, "read-only file", kLeft},
    {Reason::FolderNotWritable, "its folder is not writable, so it cannot be replaced safely",
     kLeft},
    {Reason::HoldsNul, "holds a NUL byte, so it is not C text", kLeft},
    {Reason::WideText, "UTF-16 or UTF-32 text", kLeft},
    {Reason::ChangedWhileTidied, "changed while it was being formatted; left as it is now", kOwn},
    {Reason::RemovedWhileTidied, "removed while it was being formatted; not made again", kOwn},
    {Reason::AlreadyCommitted, "the replacement was already finished"},
    {Reason::TooLarge, "larger than {} MiB, too large to format", kLeft},
    {Reason::TooLargeForLibrary, "too large for the formatting library", kLeft},
    {Reason::BackupNotRegular,
     "something that is not a regular file stands where its backup goes; no backup made"},
    {Reason::HardLinks, "has {} hard links, whose other names would keep the old content",
     kLeft},
    {Reason::OwnerNotKept, "its owner and group cannot be kept by this user", kLeft},
    {Reason::AttributesNotKept, "its extended attributes (ACLs) cannot be copied", kLeft},
    {Reason::IsFolder, "a folder, not tidied", kOwn},
    {Reason::IsFifo, "a FIFO, not tidied", kOwn},
    {Reason::IsDevice, "a device, not tidied", kOwn},
    {Reason::IsSocket, "a socket, not tidied", kOwn},
    {Reason::FolderSwapped, "the folder was swapped while it was worked on; the rest left as "
                            "they are",
     kOwn},
    {Reason::NotStartedFolder, "not the folder this run was started in; nothing written", kOwn},
    {Reason::MeaningWouldChange, "formatting would change what its code means near line {}, "
                                 "even with the lines around it kept as they were",
     kLeft},
    {Reason::SyntaxError, "syntax error near line {} keeps it from being formatted", kLeft},
    {Reason::FormattingLibrary, "the formatting library failed: {}"},
    {Reason::LibraryCrashed,
     "the formatting library crashed on it, most likely as it is nested too deeply", kLeft},
    {Reason::SlotsNotPrivate, "the folder of the formatting turns is not a folder of this user "
                              "alone; formatted without waiting for turns",
     kOwn},
    {Reason::SlotFileNotPrivate, "a file of the formatting turns is not a regular file of this "
                                 "user alone; formatted without waiting for turns",
     kOwn},
    {Reason::TooLargeForBudget, "too large to format within {} MiB", kLeft},
    {Reason::TooLargeForMemory,
     "needs about {} MiB of memory to format, but only {} MiB are available", kLeft},
    {Reason::ResultTooLarge, "formatted, it would be larger than {} MiB", kLeft},
    {Reason::TurnHeldByStopped, "a formatting turn is held by process {}, which is stopped or "
                                "makes no progress; formatted without waiting for it",
     kOwn},
    {Reason::OverTimeBound, "not formatted within its time bound of {} s of processor time",
     kLeft},
    {Reason::NotUndoable, "tidied, but its old content does not fit in the journal's {} MiB, so "
                          "--undo cannot bring it back",
     kOwn},
    {Reason::NoJournal, "no journal of the run could be kept ({error}), so --undo cannot bring "
                        "it back",
     kOwn},
    {Reason::ChangedSinceRun, "changed since the run", kLeft},
    {Reason::RemovedSinceRun, "removed since the run; not made again", kOwn},
    {Reason::FolderGoneSinceRun, "its folder is no longer where the run worked", kLeft},
    {Reason::JournalDamaged, "line {} of the journal is not one a run writes, so what it tells is "
                             "skipped",
     kOwn},
    {Reason::JournalNotPrivate, "the journal is not this user's alone (a link, not a regular "
                                "file, another's, or writable by others), so it is skipped",
     kOwn},
    {Reason::JournalGrantsMore, "the journal would give it another owner or group, or set-id bits "
                                "or security attributes it does not have now",
     kLeft},
    {Reason::UnsupportedBraces, "unsupported brace style '-A{}'"},
    {Reason::OptionNeedsValue, "option '{}' needs a value"},
    {Reason::UnknownOption, "unknown option '{}'"},
    {Reason::NoFileGiven, "no file given"},
    {Reason::TooManyFiles, "only one file at a time, got {}"},
    {Reason::EmptyFileName, "the file name is empty"},
    {Reason::StdinWithoutName,
     "'-' reads standard input only with --stdin-name=PATH, whose folder gives the headers"},
    {Reason::StdinNameWithFile, "--stdin-name=PATH goes with '-' (standard input), not with {}"},
    {Reason::CouldNotStart, "the formatter could not be started: {error}"},
    {Reason::FormatterKilled, "the formatter was ended by signal {}"},
    {Reason::FormatterKilledHard,
     "the formatter was killed (SIGKILL), most likely for lack of memory"},
    {Reason::FormatterFailed, "the formatter failed with exit status {}"},
    {Reason::FormatterLost, "the formatter ended, but how is not known"},
    {Reason::FormatterSaid, "the formatter said: {}"},
    {Reason::NotSource, "not a source of the list (*.c or *.h, not a hidden name), not tidied", kOwn},
    {Reason::AssemblerOpen, "an inline assembler block without its end near line {}", kLeft},
    {Reason::JournalHeld, "the journal of the runs is held by process {}, which is stopped or "
                          "makes no progress",
     kLeft},
    {Reason::Interrupted, "the run was interrupted before it was replaced", kLeft},
    {Reason::UnexpectedError, "its formatter stopped on an unexpected error ({})", kLeft},
    {Reason::OpenElsewhere, "open in another program, whose writes a replace would lose", kLeft},
    {Reason::NoLeaseGuard, "replaced without the guard against another program's writes during "
                           "the swap: the system gives no lease here",
     kOwn},
};

// The Chinese words of every reason.
constexpr ReasonWords kChinese[] = {
    {Reason::System, "系统拒绝了操作"},
    {Reason::SymbolicLink, "符号链接,不跟随", kOwn},
    {Reason::NotRegular, "不是普通文件", kLeft},
    {Reason::ReadOnly, "只读文件,未整理", kOwn},
    {Reason::FolderNotWritable, "文件夹不可写,无法安全替换"},
    {Reason::HoldsNul, "含有 NUL 字节,不是 C 源文件"},
    {Reason::WideText, "UTF-16 或 UTF-32 文本", kLeft},
    {Reason::ChangedWhileTidied, "整理时文件被改动,保持现状", kOwn},
    {Reason::RemovedWhileTidied, "整理时文件被删除,未重新创建", kOwn},
    {Reason::AlreadyCommitted, "替换已经完成过"},
    {Reason::TooLarge, "大于 {} MiB,文件太大", kLeft},
    {Reason::TooLargeForLibrary, "文件太大,格式化库无法处理", kLeft},
    {Reason::BackupNotRegular, "备份位置上已有不是普通文件的东西,未做备份"},
    {Reason::HardLinks, "有 {} 个硬链接,替换后其他名字会留着旧内容", kLeft},
    {Reason::OwnerNotKept, "无法保留文件的所有者和组", kLeft},
    {Reason::AttributesNotKept, "无法复制文件的扩展属性(ACL)", kLeft},
    {Reason::IsFolder, "文件夹,未整理", kOwn},
    {Reason::IsFifo, "命名管道(FIFO),未整理", kOwn},
    {Reason::IsDevice, "设备文件,未整理", kOwn},
    {Reason::IsSocket, "套接字,未整理", kOwn},
    {Reason::FolderSwapped, "整理时文件夹被替换,其余文件未整理", kOwn},
    {Reason::NotStartedFolder, "不是启动时所在的文件夹,未写入", kOwn},
    {Reason::MeaningWouldChange, "格式化会改变第 {} 行附近代码的含义", kLeft},
    {Reason::SyntaxError, "第 {} 行附近有语法错误,无法格式化", kLeft},
    {Reason::FormattingLibrary, "格式化库出错:{}"},
    {Reason::LibraryCrashed, "格式化库在此文件上崩溃(多半是嵌套太深)", kLeft},
    {Reason::SlotsNotPrivate, "格式化排队文件夹不是本用户的私有文件夹,未等待轮次即格式化", kOwn},
    {Reason::SlotFileNotPrivate, "格式化排队文件不是本用户独有的普通文件,未等待轮次即格式化", kOwn},
    {Reason::TooLargeForBudget, "文件太大,无法在 {} MiB 内存内格式化", kLeft},
    {Reason::TooLargeForMemory, "格式化约需 {} MiB 内存,可用内存只有 {} MiB", kLeft},
    {Reason::ResultTooLarge, "格式化后将大于 {} MiB", kLeft},
    {Reason::TurnHeldByStopped, "格式化轮次被已停止或无进展的进程 {} 占用,未等待轮次即格式化", kOwn},
    {Reason::OverTimeBound, "格式化超过 {} 秒的时限", kLeft},
    {Reason::NotUndoable, "已整理,但旧内容超出日志的 {} MiB,无法撤销", kOwn},
    {Reason::NoJournal, "无法记录本次整理的日志({error}),无法撤销", kOwn},
    {Reason::ChangedSinceRun, "整理后被改动过", kLeft},
    {Reason::RemovedSinceRun, "整理后被删除,未重新创建", kOwn},
    {Reason::FolderGoneSinceRun, "所在文件夹已不在整理时的位置", kLeft},
    {Reason::JournalDamaged, "日志第 {} 行不是整理写下的内容,已跳过", kOwn},
    {Reason::JournalNotPrivate, "日志不是本用户独有的(链接、非普通文件、属于他人或他人可写),已跳过",
     kOwn},
    {Reason::JournalGrantsMore, "日志会给它另一个所有者或组,或它现在没有的 set-id 位或安全属性",
     kLeft},
    {Reason::UnsupportedBraces, "不支持的大括号风格 '-A{}'"},
    {Reason::OptionNeedsValue, "选项 '{}' 需要一个值"},
    {Reason::UnknownOption, "未知选项 '{}'"},
    {Reason::NoFileGiven, "没有给出文件"},
    {Reason::TooManyFiles, "一次只能处理一个文件,却给了 {} 个"},
    {Reason::EmptyFileName, "文件名为空"},
    {Reason::StdinWithoutName, "'-' 只能与 --stdin-name=PATH 一起读取标准输入,PATH 的目录提供头文件"},
    {Reason::StdinNameWithFile, "--stdin-name=PATH 只能与 '-'(标准输入)一起使用,不能与 {} 一起使用"},
    {Reason::CouldNotStart, "无法启动格式化程序:{error}"},
    {Reason::FormatterKilled, "格式化程序被信号 {} 终止"},
    {Reason::FormatterKilledHard, "格式化程序被强行终止(SIGKILL),多半是内存不足"},
    {Reason::FormatterFailed, "格式化程序失败,退出码 {}"},
    {Reason::FormatterLost, "格式化程序已结束,结果不明"},
    {Reason::FormatterSaid, "格式化程序报告:{}"},
    {Reason::NotSource, "不是列表中的源文件(*.c 或 *.h,且不是隐藏名),未整理", kOwn},
    {Reason::AssemblerOpen, "第 {} 行附近的内联汇编块没有结尾", kLeft},
    {Reason::JournalHeld, "整理日志被已停止或无进展的进程 {} 占用", kLeft},
    {Reason::Interrupted, "整理在替换之前被中断", kLeft},
    {Reason::UnexpectedError, "格式化程序遇到意外错误({})", kLeft},
    {Reason::OpenElsewhere, "正被另一个程序打开,替换会丢失它写入的内容", kLeft},
    {Reason::NoLeaseGuard, "替换时未能防止其他程序同时写入:此处系统不提供租约", kOwn},
};

// The Chinese words of the error numbers a user meets most; others are told by their number.
constexpr ErrorWords kChineseErrors[] = {
    {EACCES, "没有权限"},
    {EPERM, "不允许的操作"},
    {ENOENT, "文件不存在"},
    {ENOTDIR, "不是文件夹"},
    {EISDIR, "是一个文件夹"},
    {ENOSPC, "磁盘空间不足"},
    {EDQUOT, "超出磁盘配额"},
    {EFBIG, "文件太大"},
    {EROFS, "只读文件系统"},
    {EMFILE, "打开的文件太多"},
    {ENFILE, "系统打开的文件太多"},
    {ENOMEM, "内存不足"},
    {EIO, "输入输出错误"},
    {ELOOP, "符号链接层次太多"},
    {ENAMETOOLONG, "文件名太长"},
    {EBUSY, "设备或资源忙"},
    {EEXIST, "文件已存在"},
    {EAGAIN, "资源暂时不可用"},
    {EINVAL, "无效的参数"},
    {ENOEXEC, "不是可执行的程序"},
    {ETXTBSY, "程序文件正忙"},
    {EXDEV, "跨文件系统"},
    {ESTALE, "文件句柄已失效"},
};

// The system's own English words for an error number.
std::string systemWords(int error) {
    // The generic category reads its argument as a POSIX errno value, which is what Failure::error
    // carries. The result is a string of its own, so it does not depend on a buffer that a later
    // call overwrites. A number the C library does not know still yields some text, which is why
    // the English table can do without `otherError`.
    return std::generic_category().message(error);
}

// The values go to the fields of ReasonTable by position: reasons, errors, otherError,
// systemWords, join, leftAsIs, linesRemovedOnly, withoutTurns. The two empty braces hold the
// places of `errors` and `otherError`, which English leaves to systemWords(). The last four are
// all string views, so two of them swapped would still compile and only show up as wrong messages.
// The table owns no text: its span and views point at kEnglish and at literals, which live as long
// as the program.
const ReasonTable kEnglishTable{kEnglish,         {},
                                {},               systemWords,
                                "; ",             "left as it is",
                                "not formatted (empty lines removed)",
                                "formatted without waiting for turns"};
// Chinese takes the other way for error numbers: the null `systemWords` makes `otherError` the
// answer for a number that kChineseErrors does not list. ENOSPC has a row and is told in words,
// while EPIPE, 32 on Linux, has none and becomes "系统错误 32". Setting a function here would put
// `otherError` out of use. The joint has no space after it, unlike the English "; ", so WideText
// reads "UTF-16 或 UTF-32 文本,保持原样".
const ReasonTable kChineseTable{kChinese,        kChineseErrors,
                                "系统错误 {}",   nullptr,
                                ",",             "保持原样",
                                "未格式化(已删除空行)",
                                "未等待轮次即格式化"};

} // namespace

// Returns a reference to the one table, so nothing is copied and the reference stays valid while
// the program runs. The words still hold their placeholders: TooLargeForMemory has two "{}", which
// a detail of "900", a tab and "400" fills as "needs about 900 MiB of memory to format, but only
// 400 MiB are available".
const ReasonTable& englishReasons() {
    return kEnglishTable;
}

// Like englishReasons(), gives a reference to a constant that callers share and cannot change. A
// failure carries one detail for both languages, so the "{}" of a row here must take the values in
// the same order as the English row: for TooLargeForMemory, the memory needed first and the memory
// available second. NoJournal likewise needs "{error}" in both, since its cause is an error number
// and not a detail.
const ReasonTable& chineseReasons() {
    return kChineseTable;
}

} // namespace tarvelin
