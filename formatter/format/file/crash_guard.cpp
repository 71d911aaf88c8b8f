#include "formatter/format/file/crash_guard.h"


#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <llvm/Support/ErrorHandling.h>
#include <new>
#include <string>
#include <string_view>
#include <vector>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

extern char** environ;

namespace tarvelin::formatter {
namespace {

// The signals a crash raises.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS};

// Room the stack needs to grow by a step: a crash with less than this left of the budget
// is the budget's end rather than a fault of the library.
constexpr std::uint64_t kStackStep = std::uint64_t{1} << 20;

// A message made before the library starts: the handlers may only make async-signal-safe
// calls.
struct Message {
    char text[4096];
    std::size_t length = 0;

    void set(const std::string& line) {
        length = std::min(line.size(), sizeof text);
        std::memcpy(text, line.data(), length);
    }
};

// A message for standard error and the record for the window that go together.
struct Ending {
    Message message;
    Message record;

    void set(const LibraryEndings& endings, const Failure& failure) {
        message.set(endings.line(failure));
        record.set(endings.record != nullptr ? endings.record(failure) : std::string());
    }
};

Ending crashEnding;
Ending memoryEnding;
Ending timeEnding;

// How the handlers write a record and end the program.
void (*writeRecord)(const char* record, std::size_t length) = nullptr;
int endingStatus = 1;

// What goes out before the program ends, and where; nowhere when echoFd is -1.
std::string_view echoText;
int echoFd = -1;

// Writes all of echoText to echoFd, with async-signal-safe calls only.
void writeEcho() {
    std::size_t done = 0;
    while (echoFd >= 0 && done < echoText.size()) {
        const ssize_t written = ::write(echoFd, echoText.data() + done, echoText.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

// The time bound of the guard that lives, 0 when none does.
std::chrono::milliseconds guardedTime{0};

// The address-space limit in force while the library runs, 0 when there is none.
std::uint64_t addressSpaceLimit = 0;

// The address-space limit in place before the guard.
rlimit previousAddressSpace{};

// How the program starts again with more memory, made before the library runs: its argument
// vector (null when it does not) and its environment with the need it will likely have.
struct Restart {
    char* const* argv = nullptr;
    std::vector<std::string> environment;
    std::vector<char*> pointers;

    void set(char* const* restartArgv, std::uint64_t need) {
        argv = restartArgv;
        environment.clear();
        pointers.clear();
        if (argv == nullptr) {
            return;
        }
        const std::string prefix = std::string(kMemoryNeedVariable) + "=";
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!std::string_view(*entry).starts_with(prefix)) {
                environment.emplace_back(*entry);
            }
        }
        environment.push_back(prefix + std::to_string((need + (std::uint64_t{1} << 20) - 1) >> 20));
        for (std::string& entry : environment) {
            pointers.push_back(entry.data());
        }
        pointers.push_back(nullptr);
    }
};

Restart restart;

// The stack the handler runs on: the crash may be the end of the normal one.
alignas(16) char crashStack[64 * 1024];

// The handlers in place before the guard.
struct sigaction previousActions[std::size(kCrashSignals)];
struct sigaction previousTimeAction;

// Writes the message of `ending` on standard error and its record to the window, and ends
// the worker: the file is untouched.
[[noreturn]] void endWith(const Ending& ending) {
    writeEcho();
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, ending.message.text, ending.message.length);
    if (writeRecord != nullptr) {
        writeRecord(ending.record.text, ending.record.length);
    }
    ::_exit(endingStatus);
}

// The size of this process's address space in bytes, read without allocating; 0 if unknown.
std::uint64_t addressSpaceSize() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[64];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    std::uint64_t pages = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
        pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Arms (or, with 0, disarms) the processor-time alarm.
void setTimeAlarm(std::chrono::milliseconds after) {
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(after.count() / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(after.count() % 1000 * 1000);
    ::setitimer(ITIMER_PROF, &timer, nullptr);
}

// The end of the memory budget: the program starts again with more where it may (the file is
// untouched, the turns it holds beyond the handed one close with the exec), else it ends.
// Only async-signal-safe calls: the limits and the alarm of the guard are taken off first, and
// no signal stays blocked (the handler's own would be, across the exec).
[[noreturn]] void endForMemory() {
    if (restart.argv != nullptr) {
        ::setrlimit(RLIMIT_AS, &previousAddressSpace);
        setTimeAlarm(std::chrono::milliseconds(0));
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve("/proc/self/exe", restart.argv, restart.pointers.data());
    }
    endWith(memoryEnding);
}

void onCrash(int) {
    if (addressSpaceLimit != 0 && addressSpaceSize() + kStackStep >= addressSpaceLimit) {
        endForMemory();
    }
    endWith(crashEnding);
}

void onOverTime(int) { endWith(timeEnding); }

// What operator new calls when no memory is left within the budget.
void onNoMemory() { endForMemory(); }

// What the library calls when its own allocations fail.
void onLibraryNoMemory(void*, const char*, bool) { endForMemory(); }


} // namespace

LibraryCrashGuard::LibraryCrashGuard(const std::string& path, const WorkBounds& bounds,
                                     const LibraryEndings& endings) {
    crashEnding.set(endings, Failure{path, Reason::LibraryCrashed});
    memoryEnding.set(endings, budgetFailure(path, bounds));
    timeEnding.set(endings, timeBoundFailure(path, bounds));
    writeRecord = endings.writeRecord;
    endingStatus = endings.exitStatus;
    restart.set(endings.restartArgv, nextMemoryNeed(bounds));

    stack_t stack{};
    stack.ss_sp = crashStack;
    stack.ss_size = sizeof crashStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onCrash;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        ::sigaction(kCrashSignals[i], &action, &previousActions[i]);
    }
    action.sa_handler = onOverTime;
    ::sigaction(SIGPROF, &action, &previousTimeAction);
    guardedTime = std::max(bounds.time, std::chrono::milliseconds(1));
    setTimeAlarm(guardedTime);

    std::set_new_handler(onNoMemory);
    llvm::install_bad_alloc_error_handler(onLibraryNoMemory);
    ::getrlimit(RLIMIT_AS, &previousAddressSpace);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers reserve terabytes of address space for their shadow; their build formats
    // without a memory limit.
    rlimit budget = previousAddressSpace;
    budget.rlim_cur = static_cast<rlim_t>(bounds.memory);
    if (previousAddressSpace.rlim_max != RLIM_INFINITY) {
        budget.rlim_cur = std::min(budget.rlim_cur, previousAddressSpace.rlim_max);
    }
    if (::setrlimit(RLIMIT_AS, &budget) == 0) {
        addressSpaceLimit = budget.rlim_cur;
    }
#endif
}

LibraryCrashGuard::~LibraryCrashGuard() {
    restart.set(nullptr, 0);
    ::setrlimit(RLIMIT_AS, &previousAddressSpace);
    addressSpaceLimit = 0;
    llvm::remove_bad_alloc_error_handler();
    std::set_new_handler(nullptr);
    guardedTime = std::chrono::milliseconds(0);
    setTimeAlarm(guardedTime);
    ::sigaction(SIGPROF, &previousTimeAction, nullptr);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        ::sigaction(kCrashSignals[i], &previousActions[i], nullptr);
    }
}

EchoOnEnding::EchoOnEnding(std::string_view text, int fd) {
    echoText = text;
    echoFd = fd;
}

EchoOnEnding::~EchoOnEnding() { echoFd = -1; }

void guardForkedHelper(int exitStatus) {
    if (guardedTime.count() == 0) {
        return;
    }
    for (Ending* ending : {&crashEnding, &memoryEnding, &timeEnding}) {
        ending->message.length = 0;
        ending->record.length = 0;
    }
    writeRecord = nullptr;
    echoFd = -1;
    endingStatus = exitStatus;
    // Only the worker that tells the file's outcome starts again with more memory.
    restart.argv = nullptr;
    setTimeAlarm(guardedTime);
}

} // namespace tarvelin::formatter
