// Without a QApplication the action file's complaints go to the warning
// output instead of message boxes, and nothing waits for a click.
#include <KorvoHDRActionManager.h>

#include <QtTest/QtTest>

namespace {

QStringList warnings;
QtMessageHandler previousHandler = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg)
        warnings << message;
    else
        previousHandler(type, context, message);
}

} // namespace

class TestActionFileConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missingFileWarnsTwiceInOrder()
    {
        const QString path = QStringLiteral("/nonexistent/actions.xml");
        previousHandler = qInstallMessageHandler(collectWarnings);
        KorvoHDRActionManager* manager = KorvoHDRActionManager::getInstance(path);
        qInstallMessageHandler(previousHandler);

        QCOMPARE(warnings, (QStringList{"Critical Error: Cannot open file " + path,
                                        "Critical Error: Parsing error for file " + path}));
        QCOMPARE(manager->getActionByName("Save"), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestActionFileConsole)
#include "tst_action_file_console.moc"
