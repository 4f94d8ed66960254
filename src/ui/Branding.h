#pragma once
// Product texts shared by the windows. Texts are UTF-8.
#include "Tq38Version.h"

#include <QString>
#include <QUrl>

// The maker's web address (shown on the splash; its host is in the main caption).
inline constexpr const char* kMakerUrl = "http://www.varnholt.example";
// The version as the captions show it: "V1.0".
inline constexpr const char* kVersion = "V" TQ38_VERSION;
// Title of message boxes that have none of their own.
inline constexpr const char* kAppTitle = "TQ38调试软件";

inline QString appTitle() { return QString::fromUtf8(kAppTitle); }
// Host of the maker's address in capital letters ("WWW.VARNHOLT.EXAMPLE").
inline QString makerHostUpper() { return QUrl(QString::fromUtf8(kMakerUrl)).host().toUpper(); }
