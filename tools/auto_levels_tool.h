#ifndef AUTO_LEVELS_TOOL_H
#define AUTO_LEVELS_TOOL_H

#include <IKorvoTool.h>

// Stretches each colour channel so that its darkest 0.5 % of pixels become 0
// and its brightest 0.5 % become 255.
class AutoLevelsTool : public IKorvoTool
{
    Q_OBJECT

public:
    explicit AutoLevelsTool(QObject* parent = nullptr);

    void activate(KorvoHDRContext* context) override;
    void contextDestroyed() override;
    void deactivate() override;
    QImage apply(const QImage& image) override;
};

#endif // AUTO_LEVELS_TOOL_H
