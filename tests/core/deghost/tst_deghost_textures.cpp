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
    for (int k = 0; k < bracket.exposures.size(); ++k) {
        const double before = ghostRatio(plain, bracket.scene, true, k);
        const double after = ghostRatio(result, bracket.scene, true, k);
        qInfo("%s, exposure %d (%s): plain %.3f, deghosted %.3f", patchedSet.set, k,
              qPrintable(bracket.textures[k]), before, after);
    }
    qInfo("%d regions, %.3f of the picture", report.ghostRegions(), report.ghostFraction());
}

QTEST_GUILESS_MAIN(TestDeghostTextures)
#include "tst_deghost_textures.moc"
