#ifndef KORVOHDR_TESTS_HOSTILE_FILES_H
#define KORVOHDR_TESTS_HOSTILE_FILES_H

// Files a hostile user hands korvohdr: headers that lie about the size,
// pictures cut short or damaged. Made byte by byte, so that no encoder
// smooths the lie away.

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QtEndian>

namespace hostile {

inline quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// A PNG whose header claims width x height pixels of 8-bit RGB, followed by a
// few bytes of image data and the end: a decoder that trusts the header
// allocates the whole claimed size.
inline QByteArray pngClaiming(quint32 width, quint32 height)
{
    auto chunk = [](const QByteArray& type, const QByteArray& data) {
        return bigEndian32(quint32(data.size())) + type + data + bigEndian32(crc32(type + data));
    };
    const QByteArray ihdr = bigEndian32(width) + bigEndian32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr)
         + chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", QByteArray());
}

// A baseline JPEG whose frame header claims width x height pixels of colour,
// with a scan header and no scan data.
inline QByteArray jpegClaiming(quint16 width, quint16 height)
{
    auto be16 = [](quint16 v) { return QByteArray(1, char(v >> 8)) + QByteArray(1, char(v & 0xFF)); };
    const QByteArray components("\x01\x11\x00\x02\x11\x00\x03\x11\x00", 9);
    const QByteArray frame = QByteArray("\xFF\xC0", 2) + be16(17) + QByteArray(1, '\x08') + be16(height)
                           + be16(width) + QByteArray(1, '\x03') + components;
    const QByteArray scan = QByteArray("\xFF\xDA", 2) + be16(12)
                          + QByteArray("\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 10);
    return QByteArray("\xFF\xD8", 2) + frame + scan + QByteArray(16, '\0') + QByteArray("\xFF\xD9", 2);
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace hostile

#endif // KORVOHDR_TESTS_HOSTILE_FILES_H
