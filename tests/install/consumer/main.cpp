// Every installed public header compiles on its own in a consumer; the merge runs.
#include <KorvoHDRMerge.h>
#include <KorvoHDRMergeThread.h>

#include <cstdio>

int main()
{
    QImage dark(8, 8, QImage::Format_RGB32);
    dark.fill(qRgb(0, 0, 0));
    QImage bright(8, 8, QImage::Format_RGB32);
    bright.fill(qRgb(255, 255, 255));
    QList<QImage> bracket{dark, bright};
    QImage result;
    QString error;
    if (!KorvoHDRMerge::merge(bracket, {}, result, error, false, true)) {
        std::fprintf(stderr, "merge failed: %s\n", qPrintable(error));
        return 1;
    }
    return result.pixel(3, 3) == qRgb(127, 127, 127) ? 0 : 1;
}
