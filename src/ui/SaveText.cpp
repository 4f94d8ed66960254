/*
 * Turns a picked path into the byte string the file writer takes and the writer's reason back into
 * Qt text; SaveFile runs both conversions around one write.
 */
#include "SaveText.h"

#include "FileOut.h"
#include "UiText.h"

#include <QDir>
#include <QFile>

std::string SavePath(const QString& path) {
#ifdef _WIN32
    return path.toUtf8().toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

QString SaveReason(const std::string& reason) { return QString::fromLocal8Bit(reason.c_str()); }

QString SaveFile(const QString& path, const std::string& bytes) {
    return SaveReason(FileOut::Write(SavePath(path), bytes));
}

QString CannotSaveText(const QString& path, const QString& reason) {
    return Tq38::tr("无法保存文件:\r\n%1\r\n%2").arg(QDir::toNativeSeparators(path), reason);
}
