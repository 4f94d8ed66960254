#pragma once
// The language of the window: Chinese (the texts as the sources write them)
// or English (translations/tq38tool_en.ts, built into the program). Switching
// installs or removes the translators of our texts and of Qt's own (the
// buttons of message boxes, context menus, dialogs), which sends every widget
// a LanguageChange: the windows retranslate themselves at once. The choice is
// kept in the settings file (section "Config", key "Language").
#include <QObject>
#include <QString>
#include <QStringList>

class QMenu;
class QTranslator;
class QWidget;

class Language : public QObject {
    Q_OBJECT
public:
    // "zh_CN" (the default) and "en".
    static const QString Chinese;
    static const QString English;
    static QStringList codes() { return {Chinese, English}; }

    // settingsFile: as MainWindowEnv::settingsFile ("" for the per-user store).
    // Nothing is installed until apply() or applyStored().
    explicit Language(QString settingsFile, QObject* parent = nullptr);
    ~Language() override;

    // The one switch of the application (a child of the QCoreApplication), or
    // nullptr when the program has made none.
    static Language* of(QObject* app);

    QString current() const { return m_current; }
    QString settingsFile() const { return m_settingsFile; }

    // Installs the translators of code (an unknown code is Chinese); false when
    // one of ours could not be loaded (the texts then stay Chinese). Does not
    // store the choice.
    bool apply(const QString& code);
    // apply(), then keeps the choice in the settings file.
    bool choose(const QString& code);
    // The stored choice, Chinese when there is none, it is not one of codes(),
    // or the settings path is not a regular file.
    QString stored() const;
    bool applyStored() { return apply(stored()); }

signals:
    void changed(const QString& code);

private:
    bool settingsUsable() const;
    void removeTranslators();

    QString m_settingsFile;
    QString m_current;
    QTranslator* m_ours = nullptr;   // the window's texts; none for Chinese
    QTranslator* m_qt = nullptr;     // Qt's own texts; none for English
};

// The menu "语言 / Language" (Alt+L) with the entries 中文 and English, the
// current one checked; picking one switches and keeps it. Its texts stay as they are in
// every language, so that an operator finds his own. The menu belongs to parent.
QMenu* createLanguageMenu(Language& language, QWidget* parent);
