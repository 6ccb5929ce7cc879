// Several merges at once: plain CPU merges, emulated GPU merges and merge
// threads side by side give the results one merge alone gives. Built for
// ThreadSanitizer as much as for the comparison: every shared structure of
// the library (the row pool, the GPU backend choice, the weight table) is
// reached from several threads together.

#include "cli/bracket_generator.h"

#include <KorvoHDRMerge.h>
#include <KorvoHDRMergeThread.h>

#include <QtTest/QtTest>

#include <memory>
#include <thread>
#include <vector>

namespace {

QList<QImage> bracket(quint32 seed)
{
    BracketParameters parameters = BracketParameters::sized(120, 80, 3, seed);
    return generateBracket(parameters).exposures;
}

QImage mergedAlone(const QList<QImage>& images, bool useGpu, bool align)
{
    QImage result;
    QString error;
    KorvoHDRMerge::merge(images, KorvoHDRMergeOptions(useGpu, align), result, error);
    return result;
}

} // namespace

class TestConcurrentMerges : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mergesAtOnce_data();
    void mergesAtOnce();
    void mergeThreadsAtOnce();
};

void TestConcurrentMerges::mergesAtOnce_data()
{
    QTest::addColumn<bool>("useGpu");
    QTest::newRow("cpu") << false;
    QTest::newRow("emulated gpu") << true;
}

void TestConcurrentMerges::mergesAtOnce()
{
    QFETCH(bool, useGpu);
    constexpr int kMerges = 4;
    std::vector<QList<QImage>> brackets;
    std::vector<QImage> expected;
    for (int i = 0; i < kMerges; ++i) {
        brackets.push_back(bracket(quint32(i + 1)));
        expected.push_back(mergedAlone(brackets.back(), useGpu, i % 2 == 0));
        QVERIFY(!expected.back().isNull());
    }
    std::vector<QImage> results(kMerges);
    std::vector<std::thread> threads;
    for (int i = 0; i < kMerges; ++i) {
        threads.emplace_back([&, i] {
            results[size_t(i)] = mergedAlone(brackets[size_t(i)], useGpu, i % 2 == 0);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kMerges; ++i)
        QVERIFY2(results[size_t(i)] == expected[size_t(i)], qPrintable(QString("merge %1").arg(i)));
}

void TestConcurrentMerges::mergeThreadsAtOnce()
{
    std::vector<std::unique_ptr<KorvoHDRMergeThread>> threads;
    std::vector<QImage> expected;
    for (int i = 0; i < 3; ++i) {
        QList<QImage> images = bracket(quint32(10 + i));
        expected.push_back(mergedAlone(images, false, true));
        threads.push_back(std::make_unique<KorvoHDRMergeThread>(images, false, true));
    }
    for (auto& thread : threads)
        thread->start();
    for (size_t i = 0; i < threads.size(); ++i) {
        QVERIFY(threads[i]->wait(120000));
        QVERIFY(threads[i]->successful());
        QVERIFY(threads[i]->getResult() == expected[i]);
    }
}

QTEST_GUILESS_MAIN(TestConcurrentMerges)
#include "tst_concurrent_merges.moc"
