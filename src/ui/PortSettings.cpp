/*
 * Reads and writes small per-user choices through QSettings. Each call opens the store anew with
 * openSettings, works in one section and lets the object go on return, so the calls share no state
 * in memory. A named file is taken as INI; an empty name picks a native place named after the
 * executable. Numbers are written as decimal text and come back through readStoredIndex, which
 * tells missing or malformed text apart from a number too large to hold.
 */
#include "PortSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

namespace {

// This name picks the registry key or the .conf file, so a renamed copy of the program keeps
// settings of its own. completeBaseName drops just the last suffix: tool.v2.exe gives tool.v2.
QString executableBaseName() {
    QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (base.isEmpty()) base = QCoreApplication::applicationName();
    if (base.isEmpty()) base = QStringLiteral("tq38tool");
    return base;
}

// Whole decimal number, optionally signed, spaces around it allowed.
bool isWholeNumber(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    return re.match(text).hasMatch();
}

// The pattern is checked before the conversion, so a conversion that still fails means overflow.
// Without it "abc" would be reported as a huge number instead of empty.
std::optional<long long> readStoredIndex(const QSettings& s, const QString& key) {
    const QVariant v = s.value(key);
    if (!v.isValid()) return std::nullopt;
    const QString text = v.toString();
    if (!isWholeNumber(text)) return std::nullopt;
    bool ok = false;
    const long long value = text.trimmed().toLongLong(&ok);
    // Twenty nines read as 1LL << 62, the same with a minus as -1; readLiveInterval's range check
    // turns both away.
    if (!ok) return text.trimmed().startsWith(QLatin1Char('-')) ? -1 : (1LL << 62);
    return value;
}

}   // namespace

std::unique_ptr<QSettings> openSettings(const QString& file) {
    if (!file.isEmpty()) return std::make_unique<QSettings>(file, QSettings::IniFormat);
    const QString base = executableBaseName();
#ifdef Q_OS_WIN
    // The user's registry: HKEY_CURRENT_USER\Software\<program>, section and key below it.
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\Software\\") + base, QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, base, QString());
#endif
}

QString defaultSettingsFile() {
#ifdef Q_OS_WIN
    return QString();
#else
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.config");
    return dir + QLatin1Char('/') + executableBaseName() + QStringLiteral(".conf");
#endif
}

bool settingsFileUsable(const QString& file) {
    if (file.isEmpty()) return true;
    const QFileInfo info(file);
    return !info.exists() || info.isFile();
}

StoredPort readStoredPort(const QString& file) {
    const auto settings = openSettings(file);
    settings->beginGroup(QStringLiteral("Config"));
    return {readStoredIndex(*settings, QStringLiteral("ComPort")),
            readStoredIndex(*settings, QStringLiteral("Baudrate"))};
}

void writeStoredPort(const QString& file, int portIndex, int baudIndex) {
    const auto settings = openSettings(file);
    settings->beginGroup(QStringLiteral("Config"));
    settings->setValue(QStringLiteral("ComPort"), QString::number(portIndex));
    settings->setValue(QStringLiteral("Baudrate"), QString::number(baudIndex));
    settings->endGroup();
    // Writes the change out now instead of leaving it to the destructor.
    settings->sync();
}

QString readStoredLanguage(const QString& file) {
    const auto settings = openSettings(file);
    return settings->value(QStringLiteral("Config/Language")).toString().trimmed();
}

// There is no explicit sync: the QSettings destructor writes the pending change when settings goes
// out of scope.
void writeStoredLanguage(const QString& file, const QString& code) {
    const auto settings = openSettings(file);
    settings->setValue(QStringLiteral("Config/Language"), code);
}

std::optional<int> readLiveInterval(const QString& file) {
    const auto settings = openSettings(file);
    settings->beginGroup(QStringLiteral("Config"));
    const std::optional<long long> v = readStoredIndex(*settings, QStringLiteral("LiveInterval"));
    // Compared as long long, before the narrowing cast: 1LL << 62 cut to a 32-bit int would be 0.
    // The limits themselves, 20 and 5000, are accepted.
    if (!v || *v < 20 || *v > 5000) return std::nullopt;
    return static_cast<int>(*v);
}

void writeLiveInterval(const QString& file, int ms) {
    const auto settings = openSettings(file);
    settings->beginGroup(QStringLiteral("Config"));
    settings->setValue(QStringLiteral("LiveInterval"), QString::number(ms));
    settings->endGroup();
    settings->sync();
}

CertificateSettings readCertificateSettings(const QString& file) {
    const auto settings = openSettings(file);
    settings->beginGroup(QStringLiteral("Certificate"));
    return {settings->value(QStringLiteral("Folder")).toString(), settings->value(QStringLiteral("LineCsv")).toString()};
}

void writeCertificateSettings(const QString& file, const CertificateSettings& s) {
    const auto settings = openSettings(file);
    settings->beginGroup(QStringLiteral("Certificate"));
    settings->setValue(QStringLiteral("Folder"), s.folder);
    settings->setValue(QStringLiteral("LineCsv"), s.lineCsv);
    settings->endGroup();
    settings->sync();
}
