#include "Language.h"

#include "PortSettings.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QMenu>
#include <QTranslator>

const QString Language::Chinese = QStringLiteral("zh_CN");
const QString Language::English = QStringLiteral("en");

Language::Language(QString settingsFile, QObject* parent)
    : QObject(parent), m_settingsFile(std::move(settingsFile)), m_current(Chinese) {
    setObjectName(QStringLiteral("language"));
}

Language::~Language() { removeTranslators(); }

Language* Language::of(QObject* app) {
    return app ? app->findChild<Language*>(QStringLiteral("language"), Qt::FindDirectChildrenOnly) : nullptr;
}

// A FIFO would block the reader and a device may deliver without end: only a
// regular file, or none yet, is read or written.
bool Language::settingsUsable() const { return settingsFileUsable(m_settingsFile); }

QString Language::stored() const {
    if (!settingsUsable()) return Chinese;
    const QString code = readStoredLanguage(m_settingsFile);
    return codes().contains(code) ? code : Chinese;
}

void Language::removeTranslators() {
    for (QTranslator** t : {&m_ours, &m_qt}) {
        if (!*t) continue;
        // As a child of the application it goes after the application has.
        if (QCoreApplication::instance()) QCoreApplication::removeTranslator(*t);
        delete *t;
        *t = nullptr;
    }
}

bool Language::apply(const QString& requested) {
    const QString code = codes().contains(requested) ? requested : Chinese;
    removeTranslators();
    bool ok = true;
    if (code == English) {
        m_ours = new QTranslator(this);
        ok = m_ours->load(QStringLiteral(":/i18n/tq38tool_en.qm"));
        if (ok) QCoreApplication::installTranslator(m_ours);
        else {
            delete m_ours;
            m_ours = nullptr;
        }
    } else {
        // Qt's texts in Chinese: from Qt's installed translations, else from
        // the program's resources (the Windows program carries them).
        m_qt = new QTranslator(this);
        if (m_qt->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
            m_qt->load(QStringLiteral("qtbase_zh_CN"), QStringLiteral(":/i18n")))
            QCoreApplication::installTranslator(m_qt);
        else {
            delete m_qt;
            m_qt = nullptr;
        }
    }
    // Qt posts the LanguageChange to every window: delivered now, the
    // windows are in the new language when this returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    const QString previous = m_current;
    m_current = ok ? code : Chinese;
    if (m_current != previous) emit changed(m_current);
    return ok;
}

bool Language::choose(const QString& code) {
    const bool ok = apply(code);
    if (settingsUsable()) writeStoredLanguage(m_settingsFile, m_current);
    return ok;
}

QMenu* createLanguageMenu(Language& language, QWidget* parent) {
    auto* menu = new QMenu(QStringLiteral("语言 / Language"), parent);
    menu->setObjectName(QStringLiteral("languageMenu"));
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    const std::pair<QString, QString> entries[] = {{Language::Chinese, QStringLiteral("中文")},
                                                  {Language::English, QStringLiteral("English")}};
    for (const auto& entry : entries) {
        QAction* a = menu->addAction(entry.second);
        a->setObjectName(QStringLiteral("language_") + entry.first);
        a->setData(entry.first);
        a->setCheckable(true);
        a->setChecked(language.current() == entry.first);
        group->addAction(a);
        const QString code = entry.first;
        QObject::connect(a, &QAction::triggered, &language, [&language, code] { language.choose(code); });
    }
    // The checks follow a switch made elsewhere.
    QObject::connect(&language, &Language::changed, menu, [group](const QString& code) {
        for (QAction* a : group->actions()) a->setChecked(a->data().toString() == code);
    });
    return menu;
}
