#pragma once
// MonitorBox: the window's monitor log. The operator may type into it; what
// the program appends cannot be undone. Its context menu adds "保存...",
// which writes the box to a file. The box keeps the newest kMaxLines lines:
// when live reading fills it, the oldest go and its first line says how many.
#include <QPlainTextEdit>
#include <QString>
#include <functional>
#include <string>

class MessageSink;
class QMenu;

class MonitorBox : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 3000;
    // Lines beyond kMaxLines before the oldest are dropped (in one go).
    static constexpr int kTrimSlack = 300;

    explicit MonitorBox(QWidget* parent = nullptr);

    // Where failures to save are reported, and who picks the file (empty: a
    // save-file dialog; the picker returns "" when the operator cancels).
    void setMessages(MessageSink* messages) { m_messages = messages; }
    void setPickSaveFile(std::function<QString(QWidget* parent)> pick) { m_pickSaveFile = std::move(pick); }

    // text := text + line + CR LF, caret at the end.
    void append(const QString& line);
    // The box's text with line breaks as CR LF.
    QString text() const;
    // What CLR does: the box holds one space, the caret after it.
    void clearLog();
    // Writes text() to the file, UTF-8; on failure says so in a box, with
    // the file writer's reason, and leaves the file as it was. True when written. A device or FIFO, which
    // waits for its reader (at most FileOut's bound), is written on a thread
    // of its own while the window goes on: true when that has started, and
    // a failure is told when it comes.
    bool save(const QString& path);
    // Asks for a file and saves to it (保存...).
    void saveAs();
    // The context menu: the box's own entries, then "保存...". The caller owns it.
    QMenu* createMenu(const QPoint& pos);

    // Lines dropped from the top since the box was last cleared.
    long droppedLines() const { return m_dropped; }

private:
    void trim();
    void saveFailed(const QString& path, const std::string& reason);

    long m_dropped = 0;
    MessageSink* m_messages = nullptr;
    std::function<QString(QWidget*)> m_pickSaveFile;
};
