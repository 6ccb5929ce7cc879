#include "core/io/icc_segments.h"

#include <cstring>

namespace {

constexpr char kIccSignature[] = "ICC_PROFILE"; // followed by a NUL, 12 bytes in all

int segmentLength(const QByteArray& data, qsizetype at)
{
    return (uchar(data[at + 2]) << 8) | uchar(data[at + 3]);
}

} // namespace

QByteArray jpegWithoutIccProfile(const QByteArray& data)
{
    if (data.size() < 4 || uchar(data[0]) != 0xFF || uchar(data[1]) != 0xD8)
        return QByteArray();
    QByteArray kept = data.left(2);
    bool dropped = false;
    qsizetype at = 2;
    // Marker segments up to the start of the scan; the rest is copied as it is.
    while (at + 4 <= data.size() && uchar(data[at]) == 0xFF) {
        const uchar marker = uchar(data[at + 1]);
        if (marker == 0xDA || marker == 0xD9)
            break;
        const int length = segmentLength(data, at);
        if (length < 2 || at + 2 + length > data.size())
            break;
        const bool icc = marker == 0xE2 && length >= 2 + 12
                         && std::memcmp(data.constData() + at + 4, kIccSignature, 12) == 0;
        if (icc)
            dropped = true;
        else
            kept.append(data.constData() + at, 2 + length);
        at += 2 + length;
    }
    if (!dropped)
        return QByteArray();
    kept.append(data.constData() + at, data.size() - at);
    return kept;
}
