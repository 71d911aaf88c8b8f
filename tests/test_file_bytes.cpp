// Reading a file whole stops at the size it had when it was opened.
#include "core/file_bytes.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// The size of this process's address space in bytes.
std::uint64_t addressSpaceSize() {
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    in >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace

class TestFileBytes : public QObject {
    Q_OBJECT

private slots:
    // Between opening and reading, the file is rewritten with `now`: only the same size is
    // read, and anything else is a change.
    void readsTheOpenedSize_data() {
        QTest::addColumn<QByteArray>("opened");
        QTest::addColumn<QByteArray>("now");
        QTest::addColumn<bool>("changed");
        QTest::newRow("unchanged") << QByteArray("int a;\n") << QByteArray("int a;\n") << false;
        QTest::newRow("empty") << QByteArray() << QByteArray() << false;
        QTest::newRow("one byte more")
            << QByteArray("int a;\n") << QByteArray("int a;\n\n") << true;
        QTest::newRow("grown from empty") << QByteArray() << QByteArray("x") << true;
        QTest::newRow("much longer") << QByteArray("int a;\n") << QByteArray(1 << 20, 'x') << true;
        QTest::newRow("shorter") << QByteArray("int a;\n") << QByteArray("int") << true;
    }

    void readsTheOpenedSize() {
        QFETCH(QByteArray, opened);
        QFETCH(QByteArray, now);
        QFETCH(bool, changed);
        TempDir dir;
        const std::string path = dir.write("f.c", opened.toStdString());
        auto file = openRegularFileAt(AT_FDCWD, path, path);
        QVERIFY(file.ok());
        TempDir::writeTo(path, now.toStdString());
        auto bytes = FileBytes::readAll(file.value(), path);
        if (changed) {
            QVERIFY(!bytes.ok());
            QCOMPARE(bytes.failure(), (Failure{path, Reason::ChangedWhileTidied}));
        } else {
            QVERIFY(bytes.ok());
            QCOMPARE(std::string(bytes.value().view()), opened.toStdString());
        }
    }

    // A file that grows by far more than the memory left is still only read to its opened
    // size: the read ends with the change, not with the memory.
    void growthNeverFillsMemory() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizers' shadow memory leaves no room for an address-space limit");
#endif
        TempDir dir;
        const std::string path = dir.write("f.c", std::string(4096, 'x'));
        const ChildOutcome outcome = runWithReport([&]() -> std::string {
            auto file = openRegularFileAt(AT_FDCWD, path, path);
            if (!file) {
                return "not opened";
            }
            TempDir::writeTo(path, std::string(64 << 20, 'y'));
            const rlimit room{addressSpaceSize() + (16 << 20), RLIM_INFINITY};
            if (::setrlimit(RLIMIT_AS, &room) != 0) {
                return "no limit";
            }
            try {
                auto bytes = FileBytes::readAll(file.value(), path);
                if (bytes) {
                    return "read " + std::to_string(bytes.value().size());
                }
                return bytes.failure().reason == Reason::ChangedWhileTidied ? "changed" : "other";
            } catch (const std::bad_alloc&) {
                return "out of memory";
            }
        });
        QCOMPARE(outcome.exitStatus, 0);
        QCOMPARE(outcome.report, std::string("changed"));
    }
};

QTEST_GUILESS_MAIN(TestFileBytes)
#include "test_file_bytes.moc"
