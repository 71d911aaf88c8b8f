/*
 * Sends records of how a file went through a pipe named by the environment. reportDescriptor finds
 * the pipe once and keeps it in `channel`; both report functions call it before they encode and
 * write. writeReportRecord only reads `channel`, so whoever calls it directly must have called
 * reportDescriptor earlier, or nothing is written.
 */
#include "formatter/cli/window_report.h"

#include "core/report_record.h"
#include "core/environment_descriptor.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelin::formatter {
namespace {

// The channel, once looked for; -2 before.
int channel = -2;

// Whether `fd` is open for writing on a pipe.
bool writablePipe(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

} // namespace

int reportDescriptor() {
    if (channel == -2) {
        const auto fd = descriptorFromEnvironment(kReportFdVariable);
        // -1 is remembered too, so a missing or unsuitable descriptor is not looked for again.
        channel = fd && writablePipe(*fd) ? *fd : -1;
        if (channel >= 0) {
            std::signal(SIGPIPE, SIG_IGN);
        }
    }
    return channel;
}

std::string reportRecord(const Failure* failure) {
    const FileReport report =
        failure == nullptr ? FileReport{std::string(kReportOk), {}, {}} : reportOf(*failure);
    return encodeRecord(::getpid(), report);
}

void writeReportRecord(const char* record, std::size_t length) {
    if (channel < 0 || length == 0) {
        return;
    }
    // Repeats only a write that a signal interrupted before any byte went out; after another error
    // the record is dropped.
    while (::write(channel, record, length) < 0 && errno == EINTR) {
    }
}

void reportNoteToWindow(const Failure& note) {
    if (reportDescriptor() < 0) {
        return;
    }
    const std::string record = encodeRecord(::getpid(), noteReportOf(note));
    writeReportRecord(record.data(), record.size());
}

void reportOutcome(const Failure* failure) {
    if (reportDescriptor() < 0) {
        return;
    }
    const std::string record = reportRecord(failure);
    writeReportRecord(record.data(), record.size());
}

} // namespace tarvelin::formatter
