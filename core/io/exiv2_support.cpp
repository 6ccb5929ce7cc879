/*
 * Opens pictures with Exiv2 so that failures come back as a null image and a message, never as an
 * exception.
 */
#include "core/io/exiv2_support.h"

#include <QtCore/QFile>

#include <exception>
#include <mutex>

void ensureExiv2Ready()
{
    static std::once_flag once;
    // call_once runs the setup exactly once, even when several threads arrive first at the same
    // time.
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

namespace {

QString describe(const std::exception& e)
{
    return QString::fromLocal8Bit(e.what()).trimmed();
}

// Exiv2 reports unreadable metadata by throwing; callers get a null image and the reason.
template <typename Open>
std::unique_ptr<Exiv2::Image> openCatching(const Open& open, QString& error)
{
    ensureExiv2Ready();
    try {
        auto image = open();
        // The factory's pointer hands ownership to the std::unique_ptr returned; a null one means
        // the bytes matched no format Exiv2 knows.
        if (image.get())
            return std::unique_ptr<Exiv2::Image>(image.release());
        error = QStringLiteral("unknown file type");
    } catch (const std::exception& e) {
        error = describe(e);
    } catch (...) {
        error = QStringLiteral("unreadable metadata");
    }
    return nullptr;
}

} // namespace

std::unique_ptr<Exiv2::Image> openExiv2File(const QString& path, QString& error)
{
    return openCatching(
        [&] { return Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()); }, error);
}

std::unique_ptr<Exiv2::Image> openExiv2Data(const QByteArray& data, QString& error)
{
    // Empty data is refused before Exiv2ever sees it.
    if (data.isEmpty()) {
        error = QStringLiteral("empty file");
        return nullptr;
    }
    return openCatching(
        [&] {
            return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()),
                                             long(data.size()));
        },
        error);
}
