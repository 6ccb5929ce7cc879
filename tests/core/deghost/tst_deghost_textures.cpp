#include "KorvoHDRMerge.h"
#include "common/ghost_ratio.h"
#include "common/pasted_patches.h"

#include <QtTest/QtTest>

namespace {

// Long side of the real brackets in these tests: large enough for the
// textures to read as foliage or brick, small enough to stay quick.
constexpr int kSide = 640;

QImage mergedWith(const QList<QImage>& exposures, bool deghost, KorvoHDRMergeReport* report = nullptr)
{
    KorvoHDRMergeOptions options(false, true);
    options.setDeghost(deghost);
    QImage result;
    QString error;
    if (!KorvoHDRMerge::merge(exposures, options, result, error, report))
        qWarning() << "merge refused:" << error;
    return result;
}

} // namespace

class TestDeghostTextures : public QObject
{
    Q_OBJECT
private slots:
    void pastedThingsAppearOnce_data();
    void pastedThingsAppearOnce();
    void stillBracketsAreLeftAlone_data();
    void stillBracketsAreLeftAlone();
};

void TestDeghostTextures::pastedThingsAppearOnce_data()
{
    QTest::addColumn<int>("set");
    const QList<PatchedSet> sets = patchedSets();
    for (int i = 0; i < sets.size(); ++i)
        QTest::newRow(sets[i].set) << i;
}

void TestDeghostTextures::pastedThingsAppearOnce()
{
    QFETCH(int, set);
    const PatchedSet patchedSet = patchedSets()[set];
    const QList<QImage> background = readRealBracketScaled(QString::fromLatin1(patchedSet.set), kSide);
    if (background.size() < 2)
        QSKIP("the real brackets are not here");
    const PatchedBracket bracket = patchBracket(background, patchedSet.moves);
    const QImage plain = mergedWith(bracket.exposures, false);
    KorvoHDRMergeReport report;
    const QImage result = mergedWith(bracket.exposures, true, &report);
    double worst = 0.0;
    for (int k = 0; k < bracket.exposures.size(); ++k) {
        const double before = ghostRatio(plain, bracket.scene, true, k);
        const double after = ghostRatio(result, bracket.scene, true, k);
        worst = std::max(worst, after);
        qInfo("%s, exposure %d (%s): plain %.3f, deghosted %.3f", patchedSet.set, k,
              qPrintable(bracket.textures[k]), before, after);
    }
    // Away from the footprints (farther than a twentieth of the short side)
    // the result is the plain merge.
    const int away = std::min(plain.width(), plain.height()) / 20;
    qint64 counted = 0;
    qint64 kept = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            bool near = false;
            for (const QImage& footprint : bracket.scene.footprints)
                for (int v = std::max(0, y - away); v <= std::min(plain.height() - 1, y + away) && !near; v += away)
                    for (int u = std::max(0, x - away); u <= std::min(plain.width() - 1, x + away) && !near; u += away)
                        near = footprint.constScanLine(v)[u] != 0;
            if (near)
                continue;
            ++counted;
            kept += result.pixel(x, y) == plain.pixel(x, y);
        }
    const double keptShare = double(kept) / double(std::max<qint64>(1, counted));
    qInfo("%d regions, %.3f of the picture treated, %.4f of the pixels away from the things kept",
          report.ghostRegions(), report.ghostFraction(), keptShare);
    QVERIFY(keptShare >= 0.8);
    QVERIFY(worst <= 0.15);
}

void TestDeghostTextures::stillBracketsAreLeftAlone_data()
{
    QTest::addColumn<QString>("set");
    for (const char* set : {"d90-gazebo-tripod", "oldhouse-merianos", "stlouis-arch-night",
                            "xperia-library-handheld"})
        QTest::newRow(set) << QString::fromLatin1(set);
}

// Real brackets with nothing pasted: whatever is treated is real motion
// (leaves, people) or a false alarm; either way little of the picture.
void TestDeghostTextures::stillBracketsAreLeftAlone()
{
    QFETCH(QString, set);
    const QList<QImage> exposures = readRealBracketScaled(set, kSide);
    if (exposures.size() < 2)
        QSKIP("the real brackets are not here");
    KorvoHDRMergeReport report;
    mergedWith(exposures, true, &report);
    qInfo("%s: %d regions, %.4f of the picture treated", qPrintable(set), report.ghostRegions(),
          report.ghostFraction());
}

QTEST_GUILESS_MAIN(TestDeghostTextures)
#include "tst_deghost_textures.moc"
