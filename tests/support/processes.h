#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvelin::testing {


// Who a child process runs as.
enum class ChildUser {
    Same,
    // nobody, when the tests run as root, so that permissions apply to it.
    Unprivileged,
};

// How a child process ended and what it reported.
struct ChildOutcome {
    // The exit status, or -1 when it did not exit normally.
    int exitStatus = -1;
    // What the child's body gave back.
    std::string report;
};

// Runs `body` in a child process and gives back the text it returns, for work that must not
// touch the test process itself: resource limits, another user, a mount namespace.
ChildOutcome runWithReport(const std::function<std::string()>& body,
                           ChildUser user = ChildUser::Same);

// Runs `body` in a child process, as an unprivileged user when the tests run as root (so
// that permissions apply), and gives its exit status, or -1 when it did not exit normally.
int runInChildAsUser(const std::function<int()>& body);

// A user a test child runs as: its user, its group and its supplementary groups.
struct TestUser {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// Runs `body` in a child process as `user` (the tests must run as root to become another
// user) and gives its exit status, or -1 when it did not exit normally; 125 when the child
// could not become `user`.
int runInChildAs(const TestUser& user, const std::function<int()>& body);

// How many children of this process are zombies right now.
int zombieChildren();

// A child process that holds an exclusive flock on a file (made with mode 0600 where it is
// missing) for as long as it lives: stopped at once, as Ctrl-Z stops a run in the middle of
// its work, or asleep, holding it and never letting go. Ended and collected with the object.
class LockHolder {
public:
    enum class State { Stopped, Asleep };

    LockHolder(const std::string& path, State state);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Whether it holds the lock (in the state asked for); -1 when it could not be made to.
    pid_t pid() const { return pid_; }
    // Ends it (and so lets go of the lock), and collects it.
    void end();

private:
    pid_t pid_ = -1;
};

// The first `count` processors this process may run on; fewer when it has fewer.
std::vector<int> ownProcessors(int count);

} // namespace tarvelin::testing
