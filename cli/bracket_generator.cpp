#include "cli/bracket_generator.h"

#include "cli/concurrent_jobs.h"

#include <QtCore/QRect>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// Scene radiance is kept as log2 values in fixed point, 1/256 of a stop, so
// that every exposure is a table lookup.
constexpr int kStop = 256;
constexpr int kLogMin = -16 * kStop;
constexpr int kLogMax = 16 * kStop;

std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    std::uint64_t h = (std::uint64_t(a) * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t(b) << 32 | c);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return std::uint32_t(h);
}

// 5 x 7 glyphs of the panel's lettering, one row per entry, bit 4 leftmost.
struct Glyph { char c; std::uint8_t rows[7]; };
constexpr Glyph kGlyphs[] = {
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
};
constexpr char kLettering[] = "KORVO HDR";

bool letteringPixel(int fx, int fy)
{
    if (fy < 0 || fy >= 7 || fx < 0)
        return false;
    const int index = fx / 6;
    const int column = fx % 6;
    if (index >= int(sizeof(kLettering)) - 1 || column == 5)
        return false;
    for (const Glyph& g : kGlyphs)
        if (g.c == kLettering[index])
            return (g.rows[fy] >> (4 - column)) & 1;
    return false;
}

struct Rgb { int r, g, b; }; // log2 radiance, fixed point

struct Building { int x0, x1, top; int level; int windowW, windowH, pitchX, pitchY; };
struct Disc { int cx, cy, radius; Rgb colour; };

class Scene
{
public:
    Scene(int width, int height, std::uint32_t seed) : w(width), h(height), seed(seed)
    {
        const int m = std::min(w, h);
        horizon = h * 11 / 20;
        sunX = w * 4 / 5;
        sunY = h * 3 / 20;
        sunR = std::max(2, m / 20);
        int x = 0;
        for (int i = 0; x < w; ++i) {
            const std::uint32_t r = mix(seed, 101, std::uint32_t(i));
            Building b;
            b.x0 = x + int(r % std::uint32_t(std::max(1, w / 40)));
            b.x1 = std::min(w, b.x0 + w / 14 + int((r >> 8) % std::uint32_t(std::max(1, w / 10))));
            b.top = horizon - h / 12 - int((r >> 16) % std::uint32_t(std::max(1, h / 3)));
            b.level = -3 * kStop + int((r >> 4) % 384);
            b.windowW = std::max(1, m / 90);
            b.windowH = std::max(1, m / 60);
            b.pitchX = b.windowW * 3;
            b.pitchY = b.windowH * 2;
            buildings.push_back(b);
            x = b.x1 + 1;
        }
        for (int i = 0; i < 5; ++i) {
            const std::uint32_t r = mix(seed, 202, std::uint32_t(i));
            Disc d;
            d.cx = int(r % std::uint32_t(w));
            d.cy = horizon + int((r >> 12) % std::uint32_t(std::max(1, h - horizon)));
            d.radius = std::max(2, m / 25 + int((r >> 20) % std::uint32_t(std::max(1, m / 20))));
            d.colour = {int((r >> 3) % 1024) - 512, int((r >> 9) % 1024) - 512, int((r >> 15) % 1024) - 512};
            discs.push_back(d);
        }
        fontPixel = std::max(1, w / 110);
        panelX = w / 12;
        panelY = h * 31 / 50;
    }

    Rgb at(int x, int y) const
    {
        Rgb c;
        if (y < horizon) {
            const int sky = 3 * kStop - (5 * kStop / 2) * y / std::max(1, horizon);
            c = {sky - 150, sky - 50, sky + 80};
            const long long ddx = x - sunX, ddy = y - sunY;
            const long long d2 = ddx * ddx + ddy * ddy;
            const long long r2 = (long long)sunR * sunR;
            if (d2 <= r2)
                c = {9 * kStop, 9 * kStop - 40, 9 * kStop - 160};
            else if (d2 <= 9 * r2) {
                const int glow = int(3 * kStop * (9 * r2 - d2) / (8 * r2));
                c = {c.r + glow, c.g + glow, c.b + glow / 2};
            }
        } else {
            const int ground = -kStop - 2 * kStop * (y - horizon) / std::max(1, h - horizon)
                             + kStop * x / std::max(1, 2 * w);
            c = {ground + 60, ground + 100, ground - 120};
        }
        for (const Building& b : buildings) {
            if (x >= b.x0 && x < b.x1 && y >= b.top && y < horizon + h / 20) {
                c = {b.level, b.level + 20, b.level + 60};
                const int lx = x - b.x0 - b.windowW, ly = y - b.top - b.windowH;
                if (lx >= 0 && ly >= 0 && lx % b.pitchX < b.windowW && ly % b.pitchY < b.windowH
                    && (mix(seed, std::uint32_t(lx / b.pitchX), std::uint32_t(ly / b.pitchY + b.x0)) & 3) != 0)
                    c = {2 * kStop + 100, 2 * kStop, 2 * kStop - 200};
            }
        }
        for (const Disc& d : discs) {
            const long long ddx = x - d.cx, ddy = y - d.cy;
            if (ddx * ddx + ddy * ddy <= (long long)d.radius * d.radius)
                c = {d.colour.r, d.colour.g, d.colour.b};
        }
        const int px = x - panelX, py = y - panelY;
        const int panelW = 56 * fontPixel, panelH = 11 * fontPixel;
        if (px >= 0 && py >= 0 && px < panelW && py < panelH) {
            const bool lit = letteringPixel(px / fontPixel - 1, py / fontPixel - 2);
            c = lit ? Rgb{4 * kStop, 4 * kStop, 4 * kStop} : Rgb{-5 * kStop, -5 * kStop, -5 * kStop};
        }
        // Fine texture: a quarter of a stop of per-pixel grain, and random 3-pixel
        // cells on the ground, so that the alignment has detail to hold on to. The
        // cells are not periodic: a checkerboard would look the same shifted by
        // whole periods, and the alignment could lock onto the wrong one.
        const int grain = int(mix(seed, std::uint32_t(x), std::uint32_t(y)) % 129) - 64;
        const int checker = (y >= horizon
                             && (mix(seed + 1, std::uint32_t(x / 3), std::uint32_t(y / 3)) & 1)) ? 96 : 0;
        return {c.r + grain + checker, c.g + grain + checker, c.b + grain + checker};
    }

private:
    int w, h;
    std::uint32_t seed;
    int horizon, sunX, sunY, sunR;
    std::vector<Building> buildings;
    std::vector<Disc> discs;
    int fontPixel, panelX, panelY;
};

// Display value of every log radiance at one exposure: a gamma-2.2 camera curve.
std::vector<std::uint8_t> exposureCurve(double ev)
{
    std::vector<std::uint8_t> curve(size_t(kLogMax - kLogMin + 1));
    for (int q = kLogMin; q <= kLogMax; ++q) {
        const double radiance = std::exp2(double(q) / kStop + ev - 3.0);
        const double v = std::min(1.0, std::pow(radiance, 1.0 / 2.2));
        curve[size_t(q - kLogMin)] = std::uint8_t(std::lround(v * 255.0));
    }
    return curve;
}

inline std::uint8_t lookup(const std::vector<std::uint8_t>& curve, int q)
{
    return curve[size_t(std::clamp(q, kLogMin, kLogMax) - kLogMin)];
}

// Something that moves while the bracket is taken: an upright ellipse (a
// walker) or a flat one (a car), of one log radiance with grain of its own that
// moves with it, in front of a backdrop of its own. Positions in exposure 0's
// frame.
struct MovingObject
{
    QPoint start;   // centre in the first exposure
    QPoint step;    // movement from one exposure to the next
    int rx, ry;     // half axes
    Rgb level;
    int backdropLevel; // log radiance of what the thing passes in front of

    QPoint centreAt(int exposure) const { return start + step * exposure; }

    // Fixed-point test of ((x - cx) / rx)^2 + ((y - cy) / ry)^2 <= 1.
    bool covers(int dx, int dy) const
    {
        return (long long)dx * dx * ry * ry + (long long)dy * dy * rx * rx
            <= (long long)rx * rx * ry * ry;
    }

    Rgb radianceAt(int dx, int dy, std::uint32_t seed) const
    {
        const int grain = int(mix(seed + 7, std::uint32_t(dx + 4096), std::uint32_t(dy + 4096)) % 129) - 64;
        return {level.r + grain, level.g + grain, level.b + grain};
    }

    // The backdrop: the box of every place the thing takes in a bracket of
    // `count`, with half a width to spare around it.
    QRect backdrop(int count) const
    {
        const QRect first(start.x() - rx, start.y() - ry, 2 * rx + 1, 2 * ry + 1);
        const QRect last = first.translated(step * (count - 1));
        const int spare = std::max(2, rx / 2);
        return first.united(last).adjusted(-spare, -spare, spare, spare);
    }
};

// Walkers and cars whose every position in a bracket of `count` lies inside the
// frame; consecutive positions overlap, as a slow walker's would. Each passes
// in front of a backdrop that no exposure can show with detail (a sunlit wall
// clipped even in the darkest exposure behind a walker in black, an underpass
// black even in the brightest behind a lit car), so that it stands out from
// its background in every exposure's tone: a ghost of it cannot pass for the
// background as some other exposure would show it.
std::vector<MovingObject> movingObjects(int count, int objects, int width, int height,
                                        std::uint32_t seed)
{
    std::vector<MovingObject> list;
    const int m = std::min(width, height);
    for (int i = 0; i < objects; ++i) {
        const std::uint32_t r = mix(seed, 404, std::uint32_t(i));
        MovingObject o;
        const bool walker = i % 3 != 2;
        o.rx = std::max(2, m / 18 + int(r % std::uint32_t(std::max(1, m / 30))));
        o.ry = walker ? o.rx * 2 : std::max(2, o.rx * 3 / 5);
        if (!walker)
            o.rx = o.rx * 2;
        const int speed = std::max(1, o.rx * (9 + int((r >> 8) % 3)) / 10);
        o.step = QPoint((r >> 12) & 1 ? speed : -speed, int((r >> 13) % 5) - 2);
        const int pathX = std::abs(o.step.x()) * (count - 1);
        const int pathY = std::abs(o.step.y()) * (count - 1);
        const int spanX = std::max(1, width - 2 * o.rx - pathX);
        const int spanY = std::max(1, height - 2 * o.ry - pathY);
        const int left = o.rx + int((r >> 16) % std::uint32_t(spanX));
        const int top = o.ry + int(mix(seed, 405, std::uint32_t(i)) % std::uint32_t(spanY));
        o.start = QPoint(o.step.x() >= 0 ? left : left + pathX, o.step.y() >= 0 ? top : top + pathY);
        const bool dark = i % 2 == 0;
        o.level = dark ? Rgb{-16 * kStop, -16 * kStop, -16 * kStop}
                       : Rgb{12 * kStop + 100, 12 * kStop + 60, 12 * kStop};
        o.backdropLevel = dark ? 12 * kStop : -16 * kStop;
        list.push_back(o);
    }
    return list;
}

} // namespace

QVector<QPoint> SyntheticBracket::expectedOffsets() const
{
    QVector<QPoint> offsets;
    for (const QPoint& shift : contentShifts)
        offsets.append(-shift);
    return offsets;
}

SyntheticBracket generateBracket(const BracketParameters& p)
{
    SyntheticBracket bracket;
    const int count = std::clamp(p.count, 1, 9);
    const int shake = std::max(0, p.maxShake);

    // A random walk of the camera: each exposure moves at most `shake` pixels
    // from the one before it.
    QPoint position(0, 0);
    bracket.contentShifts.append(position);
    for (int k = 1; k < count; ++k) {
        const std::uint32_t r = mix(p.seed, 303, std::uint32_t(k));
        const int span = 2 * shake + 1;
        position += QPoint(int(r % std::uint32_t(span)) - shake, int((r >> 16) % std::uint32_t(span)) - shake);
        bracket.contentShifts.append(position);
    }
    int margin = 0;
    for (const QPoint& s : bracket.contentShifts)
        margin = std::max({margin, std::abs(s.x()), std::abs(s.y())});

    // The camera's turn, zoom and tilt, chained from exposure to exposure
    // about the picture's centre (QTransform maps row vectors: the first
    // factor applies first).
    const bool warped = p.rotateDegrees != 0.0 || p.scale != 1.0 || p.keystone != 0.0;
    const double cx = (p.width - 1) / 2.0, cy = (p.height - 1) / 2.0;
    const double turn = p.rotateDegrees * M_PI / 180.0;
    const QTransform step(p.scale * std::cos(turn), p.scale * std::sin(turn),
                          2.0 * p.keystone / std::max(1, p.width), -p.scale * std::sin(turn),
                          p.scale * std::cos(turn), 0.0, 0.0, 0.0, 1.0);
    QTransform turned;
    for (int k = 0; k < count; ++k) {
        const QPoint s = bracket.contentShifts[k];
        bracket.transforms.append(QTransform::fromTranslate(-cx, -cy) * turned
                                  * QTransform::fromTranslate(cx + s.x(), cy + s.y()));
        turned = turned * step;
        if (!warped)
            continue;
        // Room for every point that an exposure's corners see.
        const QTransform back = bracket.transforms[k].inverted();
        for (const QPointF corner : {QPointF(0, 0), QPointF(p.width - 1, 0), QPointF(0, p.height - 1),
                                     QPointF(p.width - 1, p.height - 1)}) {
            const QPointF q = back.map(corner);
            margin = std::max({margin, int(std::ceil(-q.x())) + 2, int(std::ceil(-q.y())) + 2,
                               int(std::ceil(q.x() - (p.width - 1))) + 2,
                               int(std::ceil(q.y() - (p.height - 1))) + 2});
        }
    }

    const int sceneW = p.width + 2 * margin;
    const int sceneH = p.height + 2 * margin;
    const Scene scene(sceneW, sceneH, p.seed);
    std::vector<Rgb> radiance(size_t(sceneW) * size_t(sceneH));
    const std::vector<MovingObject> objects =
        movingObjects(count, std::max(0, p.movingObjects), p.width, p.height, p.seed);
    std::vector<QRect> backdrops;
    for (const MovingObject& o : objects)
        backdrops.push_back(o.backdrop(count));
    korvohdrcli::forRowBands(sceneH, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < sceneW; ++x) {
                Rgb c = scene.at(x, y);
                // Exposure 0's point (x, y) is the scene's (x + margin, y + margin).
                for (size_t i = 0; i < objects.size(); ++i)
                    if (backdrops[i].contains(x - margin, y - margin))
                        c = {objects[i].backdropLevel, objects[i].backdropLevel, objects[i].backdropLevel};
                radiance[size_t(y) * size_t(sceneW) + size_t(x)] = c;
            }
    });
    const std::vector<MovingObject> shown = p.objectsHidden ? std::vector<MovingObject>() : objects;
    auto objectsMoment = [&](int k) { return p.objectsFrozenAt >= 0 ? p.objectsFrozenAt : k; };

    for (int k = 0; k < count; ++k) {
        const double ev = p.evStep * (k - (count - 1) / 2.0);
        const std::vector<std::uint8_t> curve = exposureCurve(ev);
        QImage exposure(p.width, p.height, QImage::Format_RGB32);
        if (exposure.isNull()) // QImage answers a failed allocation with a null image
            throw std::bad_alloc();
        const QPoint s = bracket.contentShifts[k];
        const QTransform back = bracket.transforms[k].inverted();
        uchar* const bits = exposure.bits();
        const qsizetype stride = exposure.bytesPerLine();
        korvohdrcli::forRowBands(p.height, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                QRgb* out = reinterpret_cast<QRgb*>(bits + y * stride);
                if (warped) {
                    // The scene's radiance where this exposure's pixel looks,
                    // bilinear between the scene's pixels.
                    for (int x = 0; x < p.width; ++x) {
                        const QPointF q = back.map(QPointF(x, y)) + QPointF(margin, margin);
                        const double qx = std::clamp(q.x(), 0.0, double(sceneW - 2));
                        const double qy = std::clamp(q.y(), 0.0, double(sceneH - 2));
                        const int ix = int(qx), iy = int(qy);
                        const double fx = qx - ix, fy = qy - iy;
                        const Rgb* c = radiance.data() + size_t(iy) * size_t(sceneW) + size_t(ix);
                        const Rgb* d = c + sceneW;
                        auto mixed = [&](int Rgb::*channel) {
                            const double top = c[0].*channel + (c[1].*channel - c[0].*channel) * fx;
                            const double bottom = d[0].*channel + (d[1].*channel - d[0].*channel) * fx;
                            return int(std::lround(top + (bottom - top) * fy));
                        };
                        out[x] = qRgb(lookup(curve, mixed(&Rgb::r)), lookup(curve, mixed(&Rgb::g)),
                                      lookup(curve, mixed(&Rgb::b)));
                    }
                } else {
                    const Rgb* in = radiance.data() + size_t(y + margin - s.y()) * size_t(sceneW)
                                  + size_t(margin - s.x());
                    for (int x = 0; x < p.width; ++x)
                        out[x] = qRgb(lookup(curve, in[x].r), lookup(curve, in[x].g), lookup(curve, in[x].b));
                }
                // Moving things in front of the scene; this exposure sees
                // exposure 0's point (x, y) at (x, y) + s.
                for (const MovingObject& o : shown) {
                    const QPoint c = warped
                        ? bracket.transforms[k].map(QPointF(o.centreAt(objectsMoment(k)))).toPoint()
                        : o.centreAt(objectsMoment(k)) + s;
                    const int dy = y - c.y();
                    if (dy < -o.ry || dy > o.ry)
                        continue;
                    for (int x = std::max(0, c.x() - o.rx); x <= std::min(p.width - 1, c.x() + o.rx); ++x) {
                        const int dx = x - c.x();
                        if (!o.covers(dx, dy))
                            continue;
                        const Rgb q = o.radianceAt(dx, dy, p.seed);
                        out[x] = qRgb(lookup(curve, q.r), lookup(curve, q.g), lookup(curve, q.b));
                    }
                }
            }
        });
        bracket.exposures.append(exposure);
        if (!shown.empty()) {
            QImage footprint(p.width, p.height, QImage::Format_Grayscale8);
            footprint.fill(0);
            for (const MovingObject& o : shown) {
                const QPoint c = o.centreAt(objectsMoment(k));
                for (int y = std::max(0, c.y() - o.ry); y <= std::min(p.height - 1, c.y() + o.ry); ++y)
                    for (int x = std::max(0, c.x() - o.rx); x <= std::min(p.width - 1, c.x() + o.rx); ++x)
                        if (o.covers(x - c.x(), y - c.y()))
                            footprint.scanLine(y)[x] = 255;
            }
            bracket.footprints.append(footprint);
        }
    }
    return bracket;
}
