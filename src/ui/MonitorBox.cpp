// The monitor log: appending, clearing, its context menu and saving it to a file.
#include "MonitorBox.h"
#include "FileOut.h"

#include "MessageSink.h"
#include "SaveText.h"
#include "UiText.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <memory>

MonitorBox::MonitorBox(QWidget* parent) : QPlainTextEdit(parent) {
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        std::unique_ptr<QMenu> menu(createMenu(pos));
        menu->exec(viewport()->mapToGlobal(pos));
    });
}

void MonitorBox::append(const QString& line) {
    // CR LF ends a paragraph of the box; text() turns them back.
    QString piece = line;
    piece.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    piece += QLatin1Char('\n');
    // The trace cannot be taken back: the insertion is kept off the undo
    // history, which starts afresh after it (typed text can still be undone).
    QTextDocument* doc = document();
    doc->setUndoRedoEnabled(false);
    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    c.insertText(piece);
    trim();
    doc->setUndoRedoEnabled(true);
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
    ensureCursorVisible();
    QScrollBar* sb = verticalScrollBar();
    sb->setValue(sb->maximum());
}

QString MonitorBox::text() const {
    QString t = toPlainText();
    t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return t;
}

QMenu* MonitorBox::createMenu(const QPoint& pos) {
    QMenu* menu = createStandardContextMenu(pos);
    menu->addSeparator();
    QAction* save = menu->addAction(Tq38::tr("保存..."));
    save->setObjectName(QStringLiteral("saveMonitor"));
    connect(save, &QAction::triggered, this, &MonitorBox::saveAs);
    return menu;
}

void MonitorBox::saveAs() {
    const QString path =
        m_pickSaveFile ? m_pickSaveFile(window())
                       : QFileDialog::getSaveFileName(window(), Tq38::tr("保存"),
                                                      QDir::home().filePath(QStringLiteral("tq38_monitor.txt")),
                                                      Tq38::tr("文本文件 (*.txt);;所有文件 (*)"));
    if (!path.isEmpty()) save(path);
}

bool MonitorBox::save(const QString& path) {
    // A file is replaced whole or not at all; a device or FIFO is written through.
    const std::string native = SavePath(path);
    const std::string content = text().toUtf8().toStdString();
    const QFileInfo info(path);
    if (info.exists() && !info.isFile() && !info.isDir()) {
        // A reader that keeps a FIFO open without reading holds only this thread, for FileOut's bound.
        auto problem = std::make_shared<std::string>();
        QThread* writer = QThread::create([native, content, problem] { *problem = FileOut::Write(native, content); });
        connect(writer, &QThread::finished, writer, &QObject::deleteLater);
        connect(writer, &QThread::finished, this, [this, path, problem] {
            if (!problem->empty()) saveFailed(path, *problem);
        });
        writer->start();
        return true;
    }
    const std::string problem = FileOut::Write(native, content);
    if (problem.empty()) return true;
    saveFailed(path, problem);
    return false;
}

void MonitorBox::saveFailed(const QString& path, const std::string& reason) {
    if (m_messages) m_messages->show(window(), CannotSaveText(path, SaveReason(reason)), QString(), true);
}

// Drops the oldest lines once the box holds more than kMaxLines (and the
// slack), keeping the newest kMaxLines; the first line then names how many
// lines have gone. Called with the undo history off.
void MonitorBox::trim() {
    QTextDocument* doc = document();
    if (doc->blockCount() <= kMaxLines + kTrimSlack) return;
    const bool noted = m_dropped > 0;   // the first line is the note
    const int drop = doc->blockCount() - kMaxLines;
    QTextCursor c(doc);
    c.movePosition(QTextCursor::Start);
    c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop);
    c.removeSelectedText();
    m_dropped += drop - (noted ? 1 : 0);
    c.movePosition(QTextCursor::Start);
    c.insertText(Tq38::tr("(监视框只保留最新的 %1 行, 较早的 %2 行已删除)").arg(kMaxLines).arg(m_dropped) +
                 QLatin1Char('\n'));
}

void MonitorBox::clearLog() {
    m_dropped = 0;
    setPlainText(QStringLiteral(" "));
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
}
