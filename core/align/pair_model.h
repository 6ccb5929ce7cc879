#ifndef KORVOHDR_PAIR_MODEL_H
#define KORVOHDR_PAIR_MODEL_H

// A plane-to-plane mapping as a 3 x 3 matrix in column-vector form:
// (x', y', w') = M (x, y, 1), the point (x' / w', y' / w'). Row-major, as the
// command line's JSON writes it.

#include <QtGui/QTransform>

#include <array>

using PlaneMatrix = std::array<double, 9>;

inline PlaneMatrix identityMatrix() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

inline PlaneMatrix translationMatrix(double dx, double dy) { return {1, 0, dx, 0, 1, dy, 0, 0, 1}; }

inline PlaneMatrix scalingMatrix(double sx, double sy) { return {sx, 0, 0, 0, sy, 0, 0, 0, 1}; }

inline PlaneMatrix multiply(const PlaneMatrix& a, const PlaneMatrix& b)
{
    PlaneMatrix c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c[r * 3 + k] = a[r * 3] * b[k] + a[r * 3 + 1] * b[3 + k] + a[r * 3 + 2] * b[6 + k];
    return c;
}

// Normalised so that the bottom-right entry is 1 (when it can be).
inline PlaneMatrix normalised(PlaneMatrix m)
{
    if (m[8] != 0.0 && m[8] != 1.0) {
        const double s = 1.0 / m[8];
        for (double& v : m)
            v *= s;
    }
    return m;
}

inline bool mapPoint(const PlaneMatrix& m, double x, double y, double& ox, double& oy)
{
    const double w = m[6] * x + m[7] * y + m[8];
    if (!(w > 1e-12))
        return false;
    ox = (m[0] * x + m[1] * y + m[2]) / w;
    oy = (m[3] * x + m[4] * y + m[5]) / w;
    return true;
}

// QTransform maps row vectors: its matrix is M transposed.
inline QTransform toQTransform(const PlaneMatrix& m)
{
    return QTransform(m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]);
}

inline PlaneMatrix fromQTransform(const QTransform& t)
{
    return {t.m11(), t.m21(), t.m31(), t.m12(), t.m22(), t.m32(), t.m13(), t.m23(), t.m33()};
}

#endif // KORVOHDR_PAIR_MODEL_H
