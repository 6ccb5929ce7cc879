#ifndef KORVOHDR_TESTS_RAW_TEST_BRACKET_H
#define KORVOHDR_TESTS_RAW_TEST_BRACKET_H

// Raw brackets for the tests: the light above black of a scene (a crop of the
// real ARW beside the project, or a synthetic gradient) scaled for each
// exposure, with read noise of its own, clipped at the white level, and
// written as a DNG with its exposure time.

#include "core/raw/dng_writer.h"
#include "core/raw/raw_frame.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRect>

#include <algorithm>
#include <cmath>
#include <random>

namespace rawtest {

using korvohdr::RawFrameInfo;
using korvohdr::RawMosaic;

inline QString arwPath()
{
    return QDir(QStringLiteral(KORVOHDR_RAW_DIR)).filePath(QStringLiteral("_DSC2164.ARW"));
}

inline bool haveArw() { return QFileInfo::exists(arwPath()); }

// The scene: metadata and noise-free photosites.
struct Scene
{
    RawFrameInfo info;
    RawMosaic mosaic;
};

inline RawMosaic copyMosaic(const RawMosaic& from, QRect area)
{
    RawMosaic to;
    to.allocate(area.width(), area.height());
    for (int y = 0; y < area.height(); ++y)
        std::copy_n(from.row(area.top() + y) + area.left(), area.width(), to.row(y));
    return to;
}

// A crop of the ARW (origin on even photosites, so the pattern stays RGGB).
inline bool arwScene(QRect area, Scene& scene, QString& error)
{
    RawMosaic whole;
    if (!korvohdr::readRawFrame(arwPath(), scene.info, &whole, error))
        return false;
    scene.mosaic = copyMosaic(whole, area);
    scene.info.width = area.width();
    scene.info.height = area.height();
    return true;
}

// A camera LibRaw knows, a diagonal gradient from black to 0.9 of the white
// level (a little more in each of the four positions of the pattern) (so that bright frames clip over much of it), in any 2 x 2 pattern.
inline Scene syntheticScene(int width, int height, const QByteArray& pattern = "RGGB",
                            const QString& model = QStringLiteral("ILCE-7RM3"))
{
    Scene s;
    s.info.width = width;
    s.info.height = height;
    for (int k = 0; k < 4; ++k)
        s.info.cfa[size_t(k)] = std::uint8_t(pattern[k] == 'R' ? 0 : pattern[k] == 'G' ? 1 : 2);
    s.info.black.fill(512.f);
    s.info.white = 16383.f;
    s.info.colorMatrix = {0.664f, -0.1847f, -0.0503f, -0.5238f, 1.301f, 0.2474f, -0.0993f, 0.1673f, 0.6527f};
    s.info.asShotNeutral = {0.405f, 1.f, 0.655f};
    s.info.exposure.setMake(QStringLiteral("Sony"));
    s.info.exposure.setModel(model);
    s.info.exposure.setFNumber(8.0);
    s.info.exposure.setIso(100);
    s.info.exposure.setExposureTime(1.0 / 100);
    s.info.exposure.setCaptureTime(QDateTime(QDate(2024, 5, 1), QTime(18, 30, 5)));
    s.mosaic.allocate(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            s.mosaic.row(y)[x] = std::uint16_t(512 + 0.9 * 15871.0 * (x + y) / (width + height - 2)
                                                   * (1.0 + 0.03 * ((y & 1) * 2 + (x & 1))));
    return s;
}

// One frame: the scene's light above black times `gain`, read noise of
// `sigma` values, clipped to [0, white]; its exposure time `gain` times the
// scene's.
inline Scene exposeFrame(const Scene& scene, double gain, double sigma, unsigned seed)
{
    Scene f;
    f.info = scene.info;
    f.info.exposure.setExposureTime(scene.info.exposure.exposureTime() * gain);
    f.mosaic.allocate(scene.mosaic.width, scene.mosaic.height);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (int y = 0; y < f.mosaic.height; ++y) {
        for (int x = 0; x < f.mosaic.width; ++x) {
            const double black = scene.info.black[size_t((y & 1) * 2 + (x & 1))];
            const double v = black + gain * (scene.mosaic.row(y)[x] - black) + (sigma > 0 ? noise(random) : 0.0);
            f.mosaic.row(y)[x] = std::uint16_t(std::clamp(std::round(v), 0.0, double(scene.info.white)));
        }
    }
    return f;
}

inline bool writeFrame(const QString& path, const Scene& frame, QString& error)
{
    return korvohdr::writeDng(path, frame.info, frame.mosaic, error);
}

} // namespace rawtest

#endif // KORVOHDR_TESTS_RAW_TEST_BRACKET_H
