#pragma once

#include "core/report_record.h"

#include <cstddef>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace tarvelin::testing {

// A pipe whose write end a formatter inherits as its report channel.
struct ReportChannel {
    ReportChannel() {
        if (::pipe(fds) == 0) {
            ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        }
    }
    ~ReportChannel() {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ReportChannel(const ReportChannel&) = delete;
    ReportChannel& operator=(const ReportChannel&) = delete;

    // The variable that hands the channel to a formatter.
    std::string variable() const {
        return std::string(tarvelin::kReportFdVariable) + "=" + std::to_string(fds[1]);
    }

    // Everything written on it, once every formatter given it has ended.
    std::string records() {
        ::close(std::exchange(fds[1], -1));
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

    int fds[2] = {-1, -1};
};

} // namespace tarvelin::testing
