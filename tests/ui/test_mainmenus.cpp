// The menu bar on a window of its own: its menus and entries, their
// shortcuts, what each entry asks for, when the entries are usable, the help
// boxes, the language menu where the program has a switch, and the texts in
// both languages.
#include "Language.h"
#include "MainMenus.h"
#include "RecordingSink.h"
#include "UiText.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Member order matters: menus is built from the window's bar and the sink, so both stand before
// it, and being last it is destroyed first, while they still exist.
struct Menus {
    RecordingSink sink;
    QMainWindow window;
    MainMenus menus{*window.menuBar(), &sink, &window};
    // Searches the whole object tree by object name. A missing entry aborts the run through
    // qFatal, so callers use the result without a null check.
    QAction* action(const char* name) const {
        auto* a = window.findChild<QAction*>(QString::fromLatin1(name));
        if (!a) qFatal("no action %s", name);
        return a;
    }
    // One "objectName=text" string for each menu, in bar order, so a single compare covers names,
    // texts and order. a->menu() is used unchecked: whatever is put on the bar must carry a menu.
    QStringList titles() const {
        QStringList out;
        for (QAction* a : window.menuBar()->actions()) out << a->menu()->objectName() + QLatin1Char('=') + a->text();
        return out;
    }
};

}   // namespace

// QtTest runs the private slots in the order declared, a slot with a _data partner once for each
// row. Every run builds its own Menus, so entries' states and recorded boxes do not carry over.
class TestMainMenus : public QObject {
    Q_OBJECT
private slots:
    void menusInOrder();
    void entries_data();
    void entries();
    void state();
    void help();
    void languageMenuWhereThereIsASwitch();
    void english();
    void mnemonicsDistinct_data();
    void mnemonicsDistinct();
};

void TestMainMenus::menusInOrder() {
    Menus m;
    QCOMPARE(m.window.menuBar()->objectName(), QStringLiteral("menuBar"));
    QCOMPARE(m.titles(), (QStringList{u("menuFile=文件(&F)"), u("menuTools=工具(&T)"), u("menuHelp=帮助(&H)")}));
    QCOMPARE(m.menus.helpMenu()->objectName(), QStringLiteral("menuHelp"));
}

void TestMainMenus::entries_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<QByteArray>("signal");   // what triggering it asks for; empty: a help box
    // SIGNAL() gives the signature as a string with a leading code digit, the form QSignalSpy's
    // string constructor takes, so a signal can be a table column.
    QTest::newRow("save") << "actionSaveMonitor" << u("保存监视记录(&S)...") << QKeySequence(Qt::CTRL | Qt::Key_S)
                          << QByteArray(SIGNAL(saveMonitor()));
    QTest::newRow("exit") << "actionExit" << u("退出(&X)") << QKeySequence() << QByteArray(SIGNAL(exitChosen()));
    QTest::newRow("live") << "actionLive" << u("实时读取(&L)") << QKeySequence(Qt::Key_F5)
                          << QByteArray(SIGNAL(liveToggled(bool)));
    QTest::newRow("interval") << "actionLiveInterval" << u("实时读取间隔(&I)...") << QKeySequence()
                              << QByteArray(SIGNAL(liveIntervalChosen()));
    QTest::newRow("search") << "actionSearch" << u("自动查找(&A)") << QKeySequence()
                            << QByteArray(SIGNAL(searchChosen()));
    QTest::newRow("usage") << "actionUsage" << u("使用说明(&H)") << QKeySequence(Qt::Key_F1) << QByteArray();
    QTest::newRow("about") << "actionAbout" << u("关于(&A)") << QKeySequence() << QByteArray();
}

void TestMainMenus::entries() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QKeySequence, shortcut);
    QFETCH(QByteArray, signal);
    Menus m;
    // The temporary from toLatin1() lives to the end of the full expression, so the pointer is
    // good for the whole call.
    QAction* a = m.action(name.toLatin1().constData());
    QCOMPARE(a->text(), text);
    QCOMPARE(a->shortcut(), shortcut);
    std::unique_ptr<QSignalSpy> spy;
    // The spy has to listen before the trigger. It is on the heap because rows with an empty
    // signature have none, and QSignalSpy cannot be made empty.
    if (!signal.isEmpty()) spy = std::make_unique<QSignalSpy>(&m.menus, signal.constData());
    a->trigger();
    if (spy) {
        QCOMPARE(spy->count(), 1);
        QVERIFY(m.sink.boxes.isEmpty());
    } else {
        // The help entries have no signal to spy on; the one box in the sink is the proof that the
        // trigger arrived.
        QCOMPARE(m.sink.boxes.size(), 1);
    }
}

void TestMainMenus::state() {
    Menus m;
    QSignalSpy live(&m.menus, &MainMenus::liveToggled);
    m.menus.setState(true, false, true);
    QVERIFY(m.action("actionLive")->isEnabled());
    QVERIFY(!m.action("actionLive")->isChecked());
    QVERIFY(m.action("actionSearch")->isEnabled());
    // Triggering a checkable action flips it first, so from unchecked the signal carries true, the
    // state asked for. takeFirst() also removes the record, so the later takeFirst() cannot read
    // this one again.
    m.action("actionLive")->trigger();
    QCOMPARE(live.takeFirst().value(0).toBool(), true);
    m.menus.setState(false, false, false);
    QVERIFY(!m.action("actionLive")->isEnabled());
    QVERIFY(!m.action("actionSearch")->isEnabled());
    m.menus.setState(true, true, false);
    QVERIFY(m.action("actionLive")->isChecked());
    m.action("actionLive")->trigger();
    QCOMPARE(live.takeFirst().value(0).toBool(), false);
    // Opening a menu asks the window for the entries' state.
    QSignalSpy shown(&m.menus, &MainMenus::aboutToShow);
    // Emits each menu's aboutToShow by name, without popping up a menu that would wait for input.
    // Three menus, three signals passed on.
    for (const char* menu : {"menuFile", "menuTools", "menuHelp"})
        QMetaObject::invokeMethod(m.window.findChild<QMenu*>(QString::fromLatin1(menu)), "aboutToShow");
    QCOMPARE(shown.count(), 3);
}

void TestMainMenus::help() {
    Menus m;
    m.action("actionUsage")->trigger();
    m.action("actionAbout")->trigger();
    QCOMPARE(m.sink.boxes.size(), 2);
    QCOMPARE(m.sink.boxes[0].title, u("使用说明"));
    QVERIFY(m.sink.boxes[0].text.contains(u("实时读取 (F5)")));
    QVERIFY(m.sink.boxes[0].icon);
    QCOMPARE(m.sink.boxes[1].title, u("关于"));
    QVERIFY(m.sink.boxes[1].text.startsWith(u("TQ38 调试软件 V")));
    // qVersion() is the Qt loaded at run time, so the expected text needs no change when Qt is
    // updated.
    QVERIFY(m.sink.boxes[1].text.contains(QStringLiteral("\nQt ") + QString::fromLatin1(qVersion())));
    QVERIFY(m.sink.boxes[1].icon);
}

void TestMainMenus::languageMenuWhereThereIsASwitch() {
    QTemporaryDir dir;
    // A file in a fresh directory keeps stored choices out of the test. The switch is made before
    // Menus; with it a fourth title is expected, between tools and help.
    Language language(dir.filePath(QStringLiteral("tq38tool.conf")), qApp);
    Menus m;
    QCOMPARE(m.titles(), (QStringList{u("menuFile=文件(&F)"), u("menuTools=工具(&T)"),
                                      u("menuLanguage=语言 / &Language"), u("menuHelp=帮助(&H)")}));
}

void TestMainMenus::english() {
    QTemporaryDir dir;
    Language language(dir.filePath(QStringLiteral("tq38tool.conf")));
    Menus m;
    QVERIFY(language.apply(Language::English));
    m.menus.retranslate();
    QCOMPARE(m.titles().value(0), QStringLiteral("menuFile=&File"));
    QCOMPARE(m.action("actionUsage")->text(), QStringLiteral("&How to use"));
    m.action("actionUsage")->trigger();
    // value(0) yields an empty box when none was recorded, so the compare fails instead of reading
    // past the end.
    QCOMPARE(m.sink.boxes.value(0).title, QStringLiteral("How to use"));
    // The way back is checked on the same menus object, and the tests that follow start in
    // Chinese.
    QVERIFY(language.apply(Language::Chinese));
    m.menus.retranslate();
    QCOMPARE(m.titles().value(0), u("menuFile=文件(&F)"));
}

// Within a menu no two entries share a mnemonic (Alt+T then M would only move
// between them), nor do the menus on the bar, in either language, logging or not.
void TestMainMenus::mnemonicsDistinct_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("logging");
    QTest::newRow("Chinese") << Language::Chinese << false;
    QTest::newRow("Chinese, logging") << Language::Chinese << true;
    QTest::newRow("English") << Language::English << false;
    QTest::newRow("English, logging") << Language::English << true;
}

void TestMainMenus::mnemonicsDistinct() {
    QFETCH(QString, language);
    QFETCH(bool, logging);
    QTemporaryDir dir;
    Language switcher(dir.filePath(QStringLiteral("tq38tool.conf")), qApp);
    QVERIFY(switcher.apply(language));
    Menus m;
    m.menus.setLogging(logging);
    // The letter after a lone '&', lower case; none: a null character.
    const auto mnemonic = [](const QString& text) {
        // Stopping one short of the end keeps text[i + 1] in range and ignores a trailing '&'.
        // "工具(&T)" gives 't'.
        for (int i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != QLatin1Char('&')) continue;
            if (text[i + 1] != QLatin1Char('&')) return text[i + 1].toLower();
            // "&&" is a literal ampersand, so both are stepped over. In "A&&B&C" the result is
            // 'c'; without the extra step the second '&' would pair with B and give 'b'.
            ++i;
        }
        return QChar();
    };
    const auto check = [&](const QString& where, const QList<QAction*>& actions) {
        // Letter to the text that took it first, so a failure can name both entries.
        QMap<QChar, QString> seen;
        for (QAction* a : actions) {
            if (a->isSeparator()) continue;
            const QChar c = mnemonic(a->text());
            if (c.isNull()) continue;   // the language names
            // QVERIFY2 returns from the lambda only: the failure is recorded, the other menus are
            // still checked, and the language is still set back below.
            QVERIFY2(!seen.contains(c), qPrintable(where + QStringLiteral(": ") + seen.value(c) +
                                                   QStringLiteral(" and ") + a->text()));
            seen.insert(c, a->text());
        }
    };
    check(QStringLiteral("menu bar"), m.window.menuBar()->actions());
    // Each menu is a scope apart from the bar: 帮助(&H) on the bar and 使用说明(&H) in a menu may share
    // H.
    for (QAction* a : m.window.menuBar()->actions()) check(a->text(), a->menu()->actions());
    QVERIFY(switcher.apply(Language::Chinese));
}

QTEST_MAIN(TestMainMenus)
#include "test_mainmenus.moc"
