/*
 * Hands a target to the desktop: ShellExecuteA on Windows, elsewhere Qt's URL opener, which uses
 * neither directory nor showCommand.
 */
#include "ModOpenFile.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <QByteArray>
#else
#include <QDesktopServices>
#include <QUrl>
#endif

void ShellOpen(const QString& target, const QString& directory, int showCommand) {
#ifdef _WIN32
    // ANSI code page texts; default verb, no parameters, no owner window.
    const QByteArray file = target.toLocal8Bit();
    // Named locals keep the converted bytes alive while ShellExecuteA reads their pointers.
    const QByteArray dir = directory.toLocal8Bit();
    ShellExecuteA(nullptr, nullptr, file.constData(), nullptr, directory.isEmpty() ? nullptr : dir.constData(),
                  showCommand);
#else
    (void)directory;
    (void)showCommand;
    QDesktopServices::openUrl(QUrl(target));
#endif
}
