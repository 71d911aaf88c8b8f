#include "window/texts.h"

#include <algorithm>
#include <cerrno>

namespace tarvelin::text {
namespace {

// The words of every reason a failure can carry.
constexpr ReasonWords kReasonWords[] = {
    {Reason::System, "系统拒绝了操作"},
    {Reason::SymbolicLink, "符号链接,不跟随"},
    {Reason::NotRegular, "不是普通文件,保持原样"},
    {Reason::ReadOnly, "只读文件,未整理"},
    {Reason::FolderNotWritable, "文件夹不可写,无法安全替换"},
    {Reason::HoldsNul, "含有 NUL 字节,不是 C 源文件"},
    {Reason::WideText, "UTF-16 或 UTF-32 文本,保持原样"},
    {Reason::ChangedWhileTidied, "整理时文件被改动,保持现状"},
    {Reason::RemovedWhileTidied, "整理时文件被删除,未重新创建"},
    {Reason::AlreadyCommitted, "替换已经完成过"},
    {Reason::TooLarge, "大于 {} MiB,文件太大,保持原样"},
    {Reason::TooLargeForLibrary, "文件太大,格式化库无法处理,保持原样"},
    {Reason::BackupNotRegular, "备份位置上已有不是普通文件的东西,未做备份"},
    {Reason::HardLinks, "有 {} 个硬链接,替换后其他名字会留着旧内容,保持原样"},
    {Reason::OwnerNotKept, "无法保留文件的所有者和组,保持原样"},
    {Reason::AttributesNotKept, "无法复制文件的扩展属性(ACL),保持原样"},
    {Reason::IsFolder, "文件夹,未整理"},
    {Reason::IsFifo, "命名管道(FIFO),未整理"},
    {Reason::IsDevice, "设备文件,未整理"},
    {Reason::IsSocket, "套接字,未整理"},
    {Reason::FolderSwapped, "整理时文件夹被替换,其余文件未整理"},
    {Reason::NotStartedFolder, "不是启动时所在的文件夹,未写入"},
    {Reason::MeaningWouldChange, "格式化会改变第 {} 行附近代码的含义,保持原样"},
    {Reason::SyntaxError, "第 {} 行附近有语法错误,无法格式化,保持原样"},
    {Reason::FormattingLibrary, "格式化库出错:{}"},
    {Reason::LibraryCrashed, "格式化库在此文件上崩溃(多半是嵌套太深),保持原样"},
    {Reason::SlotsNotPrivate, "格式化排队文件夹不是本用户的私有文件夹,未等待轮次即格式化"},
    {Reason::SlotFileNotPrivate, "格式化排队文件不是本用户独有的普通文件,未等待轮次即格式化"},
    {Reason::TooLargeForBudget, "文件太大,无法在 {} MiB 内存内格式化,保持原样"},
    {Reason::ResultTooLarge, "格式化后将大于 {} MiB,保持原样"},
    {Reason::TurnHeldByStopped, "格式化轮次被已停止或无进展的进程 {} 占用,未等待轮次即格式化"},
    {Reason::NotUndoable, "已整理,但旧内容超出日志的 {} MiB,无法撤销"},
    {Reason::OverTimeBound, "格式化超过 {} 秒的时限,保持原样"},
    {Reason::UnsupportedBraces, "不支持的大括号风格 '-A{}'"},
    {Reason::OptionNeedsValue, "选项 '{}' 需要一个值"},
    {Reason::UnknownOption, "未知选项 '{}'"},
    {Reason::NoFileGiven, "没有给出文件"},
    {Reason::TooManyFiles, "一次只能处理一个文件,却给了 {} 个"},
    {Reason::EmptyFileName, "文件名为空"},
    {Reason::CouldNotStart, "无法启动格式化程序:{error}"},
    {Reason::FormatterKilled, "格式化程序被信号 {} 终止"},
    {Reason::FormatterKilledHard, "格式化程序被强行终止(SIGKILL),多半是内存不足"},
    {Reason::FormatterFailed, "格式化程序失败,退出码 {}"},
    {Reason::FormatterLost, "格式化程序已结束,结果不明"},
    {Reason::FormatterSaid, "格式化程序报告:{}"},
};

// The words of the error numbers a user meets most; others are told by their number.
constexpr ErrorWords kErrorWords[] = {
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

// The window's table of reasons.
const ReasonTable kReasons{kReasonWords, kErrorWords, "系统错误 {}", nullptr};

} // namespace

const ReasonTable& reasonTable() {
    return kReasons;
}

std::string reasonText(const Failure& failure) {
    return describe(kReasons, failure);
}

ShownMessage shownMessage(const Message& message) {
    switch (message.id) {
    case MessageId::OpenFileFirst:
        return {kErrorTitle, kOpenFile};
    case MessageId::Done:
        return {kDoneTitle, kDonePrefix + std::to_string(message.count) + kDoneSuffix};
    case MessageId::NotFound:
        return {kErrorTitle, kNotFound + message.path};
    case MessageId::FolderUnreadable:
        return {kErrorTitle, kFolderUnreadable + message.path};
    case MessageId::FormatterMissing:
        return {kErrorTitle, kFormatterMissing + message.path};
    case MessageId::FailedFiles:
        return {kErrorTitle, failureList(kFailedFiles, message.failures)};
    case MessageId::UnformattedFiles:
        return {kErrorTitle, failureList(kUnformattedFiles, message.failures)};
    case MessageId::FormattingNotes:
        return {kDoneTitle, failureList(kFormattingNotes, message.failures)};
    }
    return {};
}

std::string failureList(const char* heading, const std::vector<Failure>& failures) {
    std::string text = heading;
    const std::size_t listed = std::min<std::size_t>(failures.size(), kFailureLines);
    for (std::size_t i = 0; i < listed; ++i) {
        text += "\n" + failures[i].path + ": " + reasonText(failures[i]);
    }
    if (failures.size() > listed) {
        text += std::string("\n") + kMorePrefix + std::to_string(failures.size()) + kMoreSuffix;
    }
    return text;
}

} // namespace tarvelin::text
