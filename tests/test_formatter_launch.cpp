#include <QtTest>
class TestFormatterLaunch : public QObject {
    Q_OBJECT
};
QTEST_APPLESS_MAIN(TestFormatterLaunch)
#include "test_formatter_launch.moc"
