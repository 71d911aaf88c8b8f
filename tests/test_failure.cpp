// What an exception that escaped a program's work stands for, so that it is told and
// reported as any failure, never an abort.
#include "core/failure.h"

#include <QtTest>
#include <cerrno>
#include <new>
#include <stdexcept>

using namespace tarvelin;

// Checks that escapedFailure turns a captured exception into a Failure carrying the given path.
// Each data row pairs an exception_ptr with the expected reason, error number and detail, and the
// test body runs once per row. Declaring the metatype lets exception_ptr travel in a column.
Q_DECLARE_METATYPE(std::exception_ptr)

class TestFailure : public QObject {
    Q_OBJECT

private slots:
    void escapedExceptions_data() {
        QTest::addColumn<std::exception_ptr>("escaped");
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("error");
        QTest::addColumn<std::string>("detail");
        QTest::newRow("no memory") << std::make_exception_ptr(std::bad_alloc())
                                   << int(Reason::System) << ENOMEM << std::string();
        // The expected detail comes from what() of an equal exception, since the standard library
        // may append its own text to the message. The error stays 0 although this type carries an
        // error code.
        QTest::newRow("a read of a stream that failed")
            << std::make_exception_ptr(std::ios_base::failure("basic_filebuf::underflow error"))
            << int(Reason::UnexpectedError) << 0
            << std::string(std::ios_base::failure("basic_filebuf::underflow error").what());
        QTest::newRow("out of range") << std::make_exception_ptr(std::out_of_range("at"))
                                      << int(Reason::UnexpectedError) << 0 << std::string("at");
        QTest::newRow("not a standard exception")
            << std::make_exception_ptr(42) << int(Reason::UnexpectedError) << 0 << std::string("?");
        // Rethrowing a null exception_ptr is undefined, so this case needs its own check; it
        // yields "?" like the thrown int.
        QTest::newRow("none") << std::exception_ptr() << int(Reason::UnexpectedError) << 0
                              << std::string("?");
    }

    void escapedExceptions() {
        QFETCH(std::exception_ptr, escaped);
        QFETCH(int, reason);
        QFETCH(int, error);
        QFETCH(std::string, detail);
        QCOMPARE(escapedFailure("dir/a.c", escaped),
                 Failure("dir/a.c", static_cast<Reason>(reason), error, detail));
    }
};

QTEST_APPLESS_MAIN(TestFailure)
#include "test_failure.moc"
