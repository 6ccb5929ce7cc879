// Without a QApplication the action file's complaints go to the warning
// output instead of message boxes, and nothing waits for a click.
#include <KorvoHDRActionManager.h>

#include "common/message_capture.h"

#include <QtTest/QtTest>


class TestActionFileConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missingFileWarnsTwiceInOrder()
    {
        const QString path = QStringLiteral("/nonexistent/actions.xml");
        MessageCapture warnings(QtWarningMsg);
        KorvoHDRActionManager* manager = KorvoHDRActionManager::getInstance(path);

        QCOMPARE(warnings.lines(), (QStringList{"Critical Error: Cannot open file " + path,
                                        "Critical Error: Parsing error for file " + path}));
        QCOMPARE(manager->getActionByName("Save"), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestActionFileConsole)
#include "tst_action_file_console.moc"
