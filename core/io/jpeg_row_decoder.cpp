#include "core/io/jpeg_row_decoder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

// A band of 16 rows of a 6000-pixel frame is 384 KB: still in the cache
// when `rowsDone` reads it.
constexpr int kBandRows = 16;
// What TJFLAG_LIMITSCANS allows.
constexpr int kMostScans = 500;

struct Failure
{
    jpeg_error_mgr manager; // first: libjpeg hands back a pointer to it
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail(j_common_ptr info)
{
    Failure* failure = reinterpret_cast<Failure*>(info->err);
    (*info->err->format_message)(info, failure->message);
    std::longjmp(failure->jump, 1);
}

// Level -1 is a warning (data missing, corrupt entropy data): refused like an
// error, so that a damaged file is not merged as flat grey. Trace messages
// (levels 0 and up) are not shown.
void warningIsError(j_common_ptr info, int level)
{
    if (level < 0)
        fail(info);
}

void limitScans(j_common_ptr info)
{
    if (!info->is_decompressor)
        return;
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMostScans) {
        Failure* failure = reinterpret_cast<Failure*>(info->err);
        std::snprintf(failure->message, sizeof failure->message,
                      "Progressive JPEG image has more than %d scans", kMostScans);
        std::longjmp(failure->jump, 1);
    }
}

// Plain data only between setjmp and longjmp: nothing here has a destructor
// a jump could skip.
bool decodeRows(jpeg_decompress_struct& info, Failure& failure, const uchar* data,
                unsigned long size, int width, int height, uchar* bits, qsizetype stride,
                const JpegRowsDone* rowsDone)
{
    if (setjmp(failure.jump))
        return false;
    jpeg_create_decompress(&info);
    info.progress = &failure.progress;
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    if (int(info.output_width) != width || int(info.output_height) != height) {
        std::snprintf(failure.message, sizeof failure.message, "%s",
                      "the picture's size changed while it was read");
        return false;
    }
    JSAMPROW rows[kBandRows];
    while (int(info.output_scanline) < height) {
        const int y0 = int(info.output_scanline);
        const int y1 = y0 + kBandRows < height ? y0 + kBandRows : height;
        for (int y = y0; y < y1; ++y)
            rows[y - y0] = bits + qsizetype(y) * stride;
        while (int(info.output_scanline) < y1) {
            const int at = int(info.output_scanline);
            if (jpeg_read_scanlines(&info, rows + (at - y0), JDIMENSION(y1 - at)) == 0) {
                std::snprintf(failure.message, sizeof failure.message, "%s",
                              "the decoder stopped before the last row");
                return false;
            }
        }
        (*rowsDone)(JpegRows{rows[0], stride, y0, y1, width, height});
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace

bool decodeJpegRows(const uchar* data, qint64 size, int width, int height, uchar* bits,
                    qsizetype stride, const JpegRowsDone& rowsDone, QString& reason)
{
    jpeg_decompress_struct info{};
    Failure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = fail;
    failure.manager.emit_message = warningIsError;
    failure.progress.progress_monitor = limitScans;
    const bool decoded = size > 0 && decodeRows(info, failure, data, static_cast<unsigned long>(size),
                                                width, height, bits, stride, &rowsDone);
    jpeg_destroy_decompress(&info);
    if (!decoded)
        reason = QString::fromLocal8Bit(failure.message).trimmed();
    return decoded;
}
