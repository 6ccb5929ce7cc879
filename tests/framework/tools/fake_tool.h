#ifndef KORVOHDR_TESTS_FAKE_TOOL_H
#define KORVOHDR_TESTS_FAKE_TOOL_H

#include <IKorvoTool.h>

// The least a tool must implement; it exposes what the base class set up.
class FakeTool : public IKorvoTool
{
public:
    explicit FakeTool(const QString& guid, const QString& type = QString(), QObject* parent = nullptr)
        : IKorvoTool(parent)
    {
        m_guid = guid;
        if (!type.isNull())
            m_toolType = type;
    }

    void activate(KorvoHDRContext*) override {}
    void contextDestroyed() override { ++contextDestroyedCalls; }
    void deactivate() override {}
    QImage apply(const QImage& image) override { return image; }

    bool pointersCleared() const { return m_uiManager == nullptr && m_context == nullptr; }
    QObject* storedParent() const { return m_parent; }

    int contextDestroyedCalls = 0;
    int timerEvents = 0;

protected:
    void timerEvent(QTimerEvent*) override { ++timerEvents; }
};

// Reads the folder that the loader stored in a tool.
struct ToolPath : IKorvoTool {
    static QString of(const IKorvoTool* tool) { return tool->*(&ToolPath::m_toolPath); }
};

#endif // KORVOHDR_TESTS_FAKE_TOOL_H
