// The closer of replaced files' descriptors: it closes everything it takes, and the caller
// never waits for a close that takes long.
#include "engine/deferred_close.h"

#include <QtTest>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace tarvelin;

namespace {

// Whether `fd` is open in this process.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// A descriptor whose close waits about `wait`: a loopback connection whose peer reads
// nothing, its buffers full, set to linger on close until its data is sent.
struct SlowClose {
    UniqueFd listener;
    UniqueFd sender;

    explicit SlowClose(std::chrono::seconds wait) {
        listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QVERIFY(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) == 0);
        QVERIFY(::listen(listener.get(), 1) == 0);
        QVERIFY(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0);
        sender = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int connected =
            ::connect(sender.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        QVERIFY(connected == 0 || errno == EINPROGRESS);
        std::vector<char> block(1 << 16, 'x');
        for (int tries = 0; tries < 100000; ++tries) {
            if (::write(sender.get(), block.data(), block.size()) < 0) {
                if (errno == EAGAIN) {
                    break;
                }
                QVERIFY(errno == EINPROGRESS || errno == EINTR);
            }
        }
        const ::linger waitOnClose{1, static_cast<int>(wait.count())};
        QVERIFY(::setsockopt(sender.get(), SOL_SOCKET, SO_LINGER, &waitOnClose,
                             sizeof waitOnClose) == 0);
        // Blocking again: a close now waits for the peer, up to the linger time.
        QVERIFY(::fcntl(sender.get(), F_SETFL, 0) == 0);
    }
};

} // namespace

class TestDeferredClose : public QObject {
    Q_OBJECT

private slots:
    // More descriptors than may wait at once: the ones beyond are closed by the caller, and
    // every one is closed once the closer has ended.
    void closesEverythingItTakes() {
        std::vector<int> taken;
        {
            DeferredClose closer;
            for (std::size_t i = 0; i < 3 * DeferredClose::kMaxPending; ++i) {
                int pipe[2];
                QVERIFY(::pipe2(pipe, O_CLOEXEC) == 0);
                ::close(pipe[1]);
                taken.push_back(pipe[0]);
                closer.take(UniqueFd(pipe[0]));
            }
        }
        for (int fd : taken) {
            QVERIFY2(!isOpen(fd), qPrintable(QString::number(fd)));
        }
    }

    // A close that waits a second holds the closer's thread, not the caller.
    void callerNeverWaitsForASlowClose() {
        SlowClose slow(std::chrono::seconds(1));
        if (QTest::currentTestFailed()) {
            return;
        }
        const int fd = slow.sender.get();
        const auto before = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration taking{};
        {
            DeferredClose closer;
            closer.take(std::move(slow.sender));
            taking = std::chrono::steady_clock::now() - before;
        }
        const auto ending = std::chrono::steady_clock::now() - before;
        QVERIFY2(taking < std::chrono::milliseconds(100),
                 qPrintable(QString::number(std::chrono::duration<double>(taking).count())));
        // The close itself did wait, on the closer's thread, which the end of the closer awaited.
        QVERIFY2(ending > std::chrono::milliseconds(500),
                 qPrintable(QString::number(std::chrono::duration<double>(ending).count())));
        QVERIFY(!isOpen(fd));
    }
};

QTEST_APPLESS_MAIN(TestDeferredClose)
#include "test_deferred_close.moc"
