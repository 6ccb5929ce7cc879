#ifndef KORVOHDR_LIBRAW_SESSION_H
#define KORVOHDR_LIBRAW_SESSION_H

// One LibRaw object for one file on one thread (the reentrant libraw_r keeps
// all its state in the object), with the data errors it reports on the way
// turned into a refusal. A truncated file is caught by the file stream
// itself: several decoders fill the missing rows with made-up values and say
// nothing, so the bytes asked for beyond the end of the file are counted
// while the photosites are unpacked.

#include <libraw/libraw.h>

#include <QtCore/QString>

#include <memory>

namespace korvohdr {

class CountingFileStream;

class LibRawSession
{
public:
    LibRawSession();
    ~LibRawSession();
    LibRawSession(const LibRawSession&) = delete;
    LibRawSession& operator=(const LibRawSession&) = delete;

    bool open(const QString& path);
    // A file LibRaw identified as a camera's raw data (not just parsed).
    bool looksRaw() const;
    bool unpack();
    // Develops the unpacked frame (LibRaw's own processing with the settings
    // already made in raw().imgdata.params).
    bool process();

    LibRaw& raw() { return *m_raw; }
    // Why the last step failed, in words for a message after the file name.
    QString errorText() const { return m_error; }

private:
    bool check(int code, const char* step);
    static void onDataError(void* self, const char* file, int offset);

    // Declared before the LibRaw object, which reads from it until it is gone.
    std::unique_ptr<CountingFileStream> m_stream;
    std::unique_ptr<LibRaw> m_raw;
    QString m_error;
    bool m_dataError = false;
    int m_dataErrorOffset = 0;
};

} // namespace korvohdr

#endif // KORVOHDR_LIBRAW_SESSION_H
