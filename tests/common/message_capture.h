#ifndef KORVOHDR_TESTS_MESSAGE_CAPTURE_H
#define KORVOHDR_TESTS_MESSAGE_CAPTURE_H

#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

// Collects the messages of one type (qDebug, qWarning, ...) while it lives;
// every other message goes on to the handler that was there before. One at a time.
class MessageCapture
{
public:
    explicit MessageCapture(QtMsgType type)
    {
        s_type = type;
        s_lines.clear();
        s_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() { qInstallMessageHandler(s_previous); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList& lines() { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == s_type)
            s_lines << message;
        else if (s_previous)
            s_previous(type, context, message);
    }

    static inline QtMsgType s_type = QtDebugMsg;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

#endif // KORVOHDR_TESTS_MESSAGE_CAPTURE_H
