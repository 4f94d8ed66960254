#pragma once
// The port and rate the operator last opened, kept per user: section
// "Config", keys "ComPort" and "Baudrate", each the decimal text of a list
// position; and, in the same section, the window's language.
#include <QString>
#include <memory>
#include <optional>

class QSettings;

// Where the port and rate are kept when MainWindowEnv::settingsFile is empty:
// $XDG_CONFIG_HOME/<executable base name>.conf outside Windows; "" on Windows,
// where the native per-user store is used.
QString defaultSettingsFile();

// The stored list positions: empty when the text is absent or not a whole
// number; a number that does not fit reads as -1 or as a very large value
// (out of range for every list).
struct StoredPort {
    std::optional<long long> port;
    std::optional<long long> baud;
};

// The settings store: the INI file given, else (file "") the platform's own
// per-user place.
std::unique_ptr<QSettings> openSettings(const QString& file);

// Whether file may be read and written: it is a regular file or not there
// yet, or "" (the platform's own store). A FIFO would block its reader and a
// device may deliver without end.
bool settingsFileUsable(const QString& file);

// file: an INI file, or "" for the platform's own per-user store.
StoredPort readStoredPort(const QString& file);
void writeStoredPort(const QString& file, int portIndex, int baudIndex);

// The language of the window, kept beside them in the same section under the
// key "Language": "zh_CN" or "en" as written; empty when absent.
QString readStoredLanguage(const QString& file);
void writeStoredLanguage(const QString& file, const QString& code);
// The interval of live reading in ms, key "LiveInterval" of the same section:
// empty when absent, not a whole number or outside 20-5000 (the default then applies).
std::optional<int> readLiveInterval(const QString& file);
void writeLiveInterval(const QString& file, int ms);

// The module check's certificates, section "Certificate": the folder they go
// to ("Folder") and the line-wide CSV a row is added to ("LineCsv", empty:
// none). The operator line beside them is OperatorField's.
struct CertificateSettings {
    QString folder, lineCsv;
};
CertificateSettings readCertificateSettings(const QString& file);
void writeCertificateSettings(const QString& file, const CertificateSettings& s);
