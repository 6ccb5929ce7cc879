// One source for the small plug-ins of the loading tests; each build picks
// its behaviour with compile definitions:
//   PLUGIN_TAG              prefix of the GUIDs, tells the builds apart
//   PLUGIN_NAMES            the offered names, comma separated
//   PLUGIN_NULL_FOR_FIRST   getInstance returns null for the first name
//   PLUGIN_NO_GET_INSTANCE  the library lacks getInstance
//   PLUGIN_NO_INTERNATIONAL the library lacks setInternational
#include <IKorvoTool.h>

#include <QtCore/QStringList>

namespace {

QString receivedLanguage = QStringLiteral("<not called>");

class PluginTool : public IKorvoTool
{
public:
    explicit PluginTool(const QString& name)
        : IKorvoTool(nullptr)
    {
        m_name = name;
        m_guid = QStringLiteral(PLUGIN_TAG ":") + name;
        m_info = QStringLiteral("language=") + receivedLanguage;
        m_version = QStringLiteral("version of ") + name;
        if (name != QLatin1String("Untyped"))
            m_toolType = QStringLiteral("Test");
    }

    void activate(KorvoHDRContext*) override {}
    void contextDestroyed() override {}
    void deactivate() override {}
    QImage apply(const QImage& image) override { return image; }
};

} // namespace

extern "C" {

#ifndef PLUGIN_NO_INTERNATIONAL
Q_DECL_EXPORT void setInternational(QString language)
{
    receivedLanguage = language;
}
#endif

Q_DECL_EXPORT QStringList* getInstanceNames()
{
    static QStringList names = QStringLiteral(PLUGIN_NAMES).split(QLatin1Char(','));
    return &names;
}

#ifndef PLUGIN_NO_GET_INSTANCE
Q_DECL_EXPORT IKorvoTool* getInstance(void* reserved, QString name)
{
    if (reserved)
        return nullptr;
#ifdef PLUGIN_NULL_FOR_FIRST
    if (name == getInstanceNames()->first())
        return nullptr;
#endif
    return new PluginTool(name);
}
#endif

} // extern "C"
