/*
 * Runs a function in a forked child, as another user if asked, and carries the string it returns
 * to the parent through a pipe. The parent reads to the end of the pipe before it reaps the child,
 * so a report larger than the pipe holds cannot leave both waiting.
 */
#include "tests/support/child_report.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvelin::testing {

ChildOutcome runWithReport(const std::function<std::string()>& body, ChildUser user) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(fds[0]);
        // The group changes first, since after setuid the process would lack the right to change
        // it.
        if (user == ChildUser::Unprivileged && ::geteuid() == 0) {
            // nobody:nogroup on Debian.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(125);
            }
        }
        const std::string report = body();
        std::string_view rest = report;
        while (!rest.empty()) {
            const ssize_t put = ::write(fds[1], rest.data(), rest.size());
            if (put <= 0) {
                ::_exit(124);
            }
            rest.remove_prefix(static_cast<std::size_t>(put));
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        outcome.report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1.
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

} // namespace tarvelin::testing
