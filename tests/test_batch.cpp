#include <QtTest>
class TestBatch : public QObject {
    Q_OBJECT
};
QTEST_APPLESS_MAIN(TestBatch)
#include "test_batch.moc"
