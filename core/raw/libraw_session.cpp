/*
 * Wraps one LibRaw object with a counting file stream and a data-error callback, and turns each
 * step's result into text in m_error. open creates the stream and opens it, unpack counts the
 * bytes asked for past the end of the file while it unpacks, and process develops the frame. Each
 * step goes through check, which puts a recorded data error before the return code. m_dataError is
 * never cleared here, so once it is set every later check fails.
 */
#include "core/raw/libraw_session.h"

#include <QtCore/QFile>

#include <new>

namespace korvohdr {

namespace {

// More than a decoder's read-ahead past the end: photosites are missing.
constexpr qint64 kMissingBytesTolerated = 16 * 1024;

} // namespace

class CountingFileStream : public LibRaw_file_datastream
{
public:
    explicit CountingFileStream(const char* name) : LibRaw_file_datastream(name) {}

    // read returns whole items read. A short read while counting adds the missing bytes: asking
    // for 100 items of 2 bytes and getting 60 adds 80.
    int read(void* data, size_t size, size_t count) override
    {
        const int got = LibRaw_file_datastream::read(data, size, count);
        if (counting && got >= 0 && size_t(got) < count)
            missing += qint64((count - size_t(got)) * size);
        return got;
    }

    bool counting = false;
    qint64 missing = 0;
};

LibRawSession::LibRawSession()
    : m_raw(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE))
{
    if (m_raw)
        m_raw->set_dataerror_handler(&LibRawSession::onDataError, this);
}

LibRawSession::~LibRawSession() = default;

void LibRawSession::onDataError(void* self, const char*, int offset)
{
    auto* session = static_cast<LibRawSession*>(self);
    // Only the first data error's offset is kept.
    if (!session->m_dataError)
        session->m_dataErrorOffset = offset;
    session->m_dataError = true;
}

bool LibRawSession::check(int code, const char* step)
{
    // A data error fails the step even when LibRaw returned success.
    if (code == LIBRAW_SUCCESS && !m_dataError)
        return true;
    if (m_dataError) {
        // An offset of 0 or less gives the message without a byte position.
        m_error = m_dataErrorOffset > 0
                      ? QStringLiteral("the raw data is damaged or truncated (LibRaw could not read "
                                       "it past byte %1)").arg(m_dataErrorOffset)
                      : QStringLiteral("the raw data is damaged or truncated");
        return false;
    }
    switch (code) {
    case LIBRAW_FILE_UNSUPPORTED:
        m_error = QStringLiteral("not a raw file LibRaw knows (an unknown camera or format)");
        break;
    case LIBRAW_UNSUFFICIENT_MEMORY:
    case LIBRAW_TOO_BIG:
        m_error = QStringLiteral("not enough memory to %1 the raw file").arg(QLatin1String(step));
        break;
    case LIBRAW_IO_ERROR:
    case LIBRAW_DATA_ERROR:
        m_error = QStringLiteral("the raw data is damaged or truncated (%1)")
                      .arg(QString::fromLatin1(libraw_strerror(code)));
        break;
    default:
        m_error = QStringLiteral("LibRaw cannot %1 it (%2)")
                      .arg(QLatin1String(step), QString::fromLatin1(libraw_strerror(code)));
        break;
    }
    return false;
}

bool LibRawSession::open(const QString& path)
{
    if (!m_raw) {
        m_error = QStringLiteral("not enough memory to open the raw file");
        return false;
    }
    try {
        // reset replaces any stream from an earlier open; a stream that cannot be opened is
        // reported as an I/O error.
        m_stream.reset(new CountingFileStream(QFile::encodeName(path).constData()));
        if (!m_stream->valid())
            return check(LIBRAW_IO_ERROR, "open");
        return check(m_raw->open_datastream(m_stream.get()), "open");
    } catch (const std::bad_alloc&) {
        return check(LIBRAW_UNSUFFICIENT_MEMORY, "open");
    }
}

bool LibRawSession::looksRaw() const
{
    const libraw_data_t& d = m_raw->imgdata;
    // Both sizes must be positive, and the file must carry either a DNG version or a camera make.
    return d.sizes.raw_width > 0 && d.sizes.raw_height > 0 && d.sizes.width > 0
        && d.sizes.height > 0 && (d.idata.dng_version != 0 || d.idata.make[0] != '\0');
}

bool LibRawSession::unpack()
{
    try {
        m_stream->counting = true;
        const int code = m_raw->unpack();
        m_stream->counting = false;
        // A successful unpack is still refused when more than 16 KiB of photosite bytes were asked
        // for past the end of the file.
        if (code == LIBRAW_SUCCESS && m_stream->missing > kMissingBytesTolerated) {
            m_error = QStringLiteral("the raw file is truncated: %1 bytes of its photosites are "
                                     "missing").arg(m_stream->missing);
            return false;
        }
        return check(code, "unpack");
    } catch (const std::bad_alloc&) {
        return check(LIBRAW_UNSUFFICIENT_MEMORY, "unpack");
    }
}

bool LibRawSession::process()
{
    try {
        return check(m_raw->dcraw_process(), "develop");
    } catch (const std::bad_alloc&) {
        return check(LIBRAW_UNSUFFICIENT_MEMORY, "develop");
    }
}

} // namespace korvohdr
