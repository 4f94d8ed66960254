// frmMain's monitor log: appending, clearing, its context menu and saving it
// to a file.
#include "FileOut.h"
#include "UiText.h"
#include "frmMain.h"
#include "ui_frmMain.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QFile>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

void frmMain::AppendMonitor(const QString& line) {
    // CR LF ends a paragraph of the box; monitorText() turns them back.
    QString piece = line;
    piece.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    piece += QLatin1Char('\n');
    // The trace cannot be taken back: the insertion is kept off the undo
    // history, which starts afresh after it (typed text can still be undone).
    QTextDocument* doc = ui->txtMonitor->document();
    doc->setUndoRedoEnabled(false);
    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    c.insertText(piece);
    doc->setUndoRedoEnabled(true);
    c.movePosition(QTextCursor::End);
    ui->txtMonitor->setTextCursor(c);
    ui->txtMonitor->ensureCursorVisible();
    QScrollBar* sb = ui->txtMonitor->verticalScrollBar();
    sb->setValue(sb->maximum());
}

QString frmMain::monitorText() const {
    QString t = ui->txtMonitor->toPlainText();
    t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return t;
}

QMenu* frmMain::createMonitorMenu(const QPoint& pos) {
    QMenu* menu = ui->txtMonitor->createStandardContextMenu(pos);
    menu->addSeparator();
    QAction* save = menu->addAction(Tq38::tr("保存..."));
    save->setObjectName(QStringLiteral("saveMonitor"));
    connect(save, &QAction::triggered, this, &frmMain::SaveMonitor_Click);
    return menu;
}

void frmMain::SaveMonitor_Click() {
    const QString path =
        m_env.pickSaveFile
            ? m_env.pickSaveFile(this)
            : QFileDialog::getSaveFileName(this, Tq38::tr("保存"), QDir::home().filePath(QStringLiteral("tq38_monitor.txt")),
                                           Tq38::tr("文本文件 (*.txt);;所有文件 (*)"));
    if (!path.isEmpty()) SaveMonitor(path);
}

bool frmMain::SaveMonitor(const QString& path) {
    // A file is replaced whole or not at all; a device or FIFO is written through.
    if (FileOut::Write(QFile::encodeName(path).toStdString(), monitorText().toUtf8().toStdString()).empty())
        return true;
    showMessage(Tq38::tr("无法保存文件:\r\n") + QDir::toNativeSeparators(path), QString(), true);
    return false;
}

void frmMain::Command23_Click() {
    ui->txtMonitor->setPlainText(QStringLiteral(" "));
    QTextCursor c = ui->txtMonitor->textCursor();
    c.movePosition(QTextCursor::End);
    ui->txtMonitor->setTextCursor(c);
}
