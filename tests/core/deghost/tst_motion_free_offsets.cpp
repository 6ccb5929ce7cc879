#include "cli/bracket_generator.h"
#include "core/align/align_cpu.h"
#include "core/deghost/motion_free_offsets.h"
#include "core/engine/decoding_alignment.h"

#include <QtGui/QPainter>
#include <QtTest/QtTest>

#include <random>

// The second placement search from what the alignment kept (its bit
// pyramids, thresholds, sampled histograms and walks) must place every pair
// exactly as the search that makes its own bitmaps: through thresholds that
// stay and ones that move, walks that keep to the alignment's path and ones
// that leave it, moved places at the frame's edges and at word boundaries.

namespace {

enum class MaskKind { Blobs, DarkSide, AllButBorder, Edges, WordSeams };

QImage motionMask(MaskKind kind, QSize size, quint32 seed)
{
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255));
    std::mt19937 random(seed);
    const int w = size.width();
    const int h = size.height();
    switch (kind) {
    case MaskKind::Blobs:
        for (int i = 0; i < 6; ++i) {
            const int x = int(random() % unsigned(w));
            const int y = int(random() % unsigned(h));
            painter.drawEllipse(QPoint(x, y), 6 + int(random() % 30), 4 + int(random() % 20));
        }
        break;
    case MaskKind::DarkSide: // a third of the frame: the median moves
        painter.drawRect(0, 0, w / 3, h);
        break;
    case MaskKind::AllButBorder: // little left to compare: the walk goes its own way
        painter.drawRect(24, 16, w - 48, h - 32);
        break;
    case MaskKind::Edges:
        painter.drawRect(0, 0, 40, 30);
        painter.drawRect(w - 35, h / 2, 35, 50);
        painter.drawRect(w / 2, h - 12, 70, 12);
        break;
    case MaskKind::WordSeams:
        painter.end();
        for (int y = 0; y < h; ++y) {
            uchar* row = mask.scanLine(y);
            for (int x : {0, 63, 64, 127, 128, w - 65, w - 64, w - 1})
                if (x >= 0 && x < w && (y % 3) != 1)
                    row[x] = 200;
        }
        return mask;
    }
    painter.end();
    return mask;
}

// A bracket whose every row holds the same greys, a row of random greys
// turned round by a different amount in each: the threshold of a few sampled
// rows is the picture's own, so the alignment's bitmaps serve the search
// wherever the moved pixels leave it so. Exposure k is a brighter, shifted
// crop of the same rows.
QList<QImage> sameRowsBracket(QSize size, int count, quint32 seed)
{
    std::mt19937 random(seed);
    const int w = size.width();
    const int h = size.height();
    const int margin = 12;
    std::vector<int> base(static_cast<size_t>(w));
    for (int& grey : base)
        grey = int(random() % 256u);
    std::vector<int> turn(static_cast<size_t>(h + 2 * margin));
    for (int& t : turn)
        t = int(random() % unsigned(w));
    QList<QImage> exposures;
    for (int k = 0; k < count; ++k) {
        const int dx = int(random() % (2 * margin + 1)) - margin;
        const int dy = int(random() % (2 * margin + 1)) - margin;
        const double gain = 0.4 * double(1 << k);
        QImage exposure(size, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(exposure.scanLine(y));
            const int t = turn[size_t(y + dy + margin)];
            for (int x = 0; x < w; ++x) {
                const int g = std::min(255, int(base[size_t(((x + dx + t) % w + w) % w)] * gain));
                row[x] = qRgb(g, g, g);
            }
        }
        exposures.append(exposure);
    }
    return exposures;
}

} // namespace

class TestMotionFreeOffsets : public QObject
{
    Q_OBJECT

private slots:
    void keptAlignmentPlacesAsASearchAfresh_data();
    void keptAlignmentPlacesAsASearchAfresh();
};

void TestMotionFreeOffsets::keptAlignmentPlacesAsASearchAfresh_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("decoded"); // the pyramids prepared while decoding, with their histograms
    QTest::addColumn<bool>("sameRows"); // sameRowsBracket(), else a generated scene

    const struct
    {
        const char* name;
        MaskKind kind;
    } masks[] = {{"blobs", MaskKind::Blobs},
                 {"dark side", MaskKind::DarkSide},
                 {"all but a border", MaskKind::AllButBorder},
                 {"edges", MaskKind::Edges},
                 {"word seams", MaskKind::WordSeams}};
    for (const auto& mask : masks) {
        for (bool decoded : {false, true}) {
            for (bool sameRows : {false, true}) {
                const QByteArray how = QByteArray(decoded ? ", decoded" : ", searched")
                                           .append(sameRows ? ", same rows" : ", scene");
                QTest::newRow(QByteArray(mask.name).append(", 640 x 480, 3").append(how))
                    << QSize(640, 480) << 3 << int(mask.kind) << decoded << sameRows;
                QTest::newRow(QByteArray(mask.name).append(", 701 x 533, 5").append(how))
                    << QSize(701, 533) << 5 << int(mask.kind) << decoded << sameRows;
            }
        }
    }
}

void TestMotionFreeOffsets::keptAlignmentPlacesAsASearchAfresh()
{
    QFETCH(QSize, size);
    QFETCH(int, count);
    QFETCH(int, kind);
    QFETCH(bool, decoded);
    QFETCH(bool, sameRows);

    BracketParameters parameters = BracketParameters::sized(size.width(), size.height(), count, 11);
    parameters.maxShake = 6;
    parameters.movingObjects = 3;
    const QList<QImage> words =
        sameRows ? sameRowsBracket(size, count, 5) : generateBracket(parameters).exposures;
    QList<const QImage*> seen;
    for (const QImage& word : words)
        seen.append(&word);
    if (decoded) {
        for (const QImage& word : words) {
            DecodingAlignment aligning;
            QVERIFY(aligning.start(word.width(), word.height()));
            aligning.addRows(word.constBits(), word.bytesPerLine(), 0, word.height());
            QVERIFY(!aligning.finish(word).isNull());
        }
    }
    KeptAlignment kept;
    const QVector<QPoint> offsets = estimateOffsetsCpu(words, nullptr, &kept);
    QCOMPARE(int(kept.exposures.size()), count);
    QCOMPARE(int(kept.walks.size()), count - 1);
    for (const AlignedExposure& exposure : kept.exposures) {
        QVERIFY(exposure.threshold >= 0);
        QCOMPARE(exposure.sampled, decoded);
    }
    QCOMPARE(offsets, estimateOffsetsCpu(words));

    const QImage mask = motionMask(MaskKind(kind), size, quint32(count));
    QCOMPARE(offsetsAroundMotion(seen, offsets, mask, &kept), offsetsAroundMotion(seen, offsets, mask));
    // The alignment's walks do not depend on where the exposures are put:
    // placed otherwise, the moved places fall elsewhere in each.
    QVector<QPoint> skewed = offsets;
    for (int k = 1; k < count; ++k)
        skewed[k] += QPoint(k % 2 ? 70 : -3, k % 2 ? -5 : 66);
    QCOMPARE(offsetsAroundMotion(seen, skewed, mask, &kept), offsetsAroundMotion(seen, skewed, mask));
}

QTEST_GUILESS_MAIN(TestMotionFreeOffsets)
#include "tst_motion_free_offsets.moc"
