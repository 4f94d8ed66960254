// The main window in Chinese and English: switching at once, keeping the
// choice, the texts of Qt itself, and every text fitting its control.
#include "FrmMainRig.h"
#include "Bytes.h"
#include "Language.h"

#include <QAbstractButton>
#include <QAction>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionButton>

#include <sys/types.h>

#include <algorithm>

namespace {

// Buttons, labels and group boxes have a caption here. Any other widget, such as the address box
// or a combo box, gives an empty string, and textsFit skips it on that ground.
QString textOf(QWidget* c) {
    if (auto* b = qobject_cast<QAbstractButton*>(c)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(c)) return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(c)) return g->title();
    return QString();
}

// The room a control gives its text; the widths Qt draws the text in.
int roomFor(QWidget* c) {
    // A button's frame and padding take room from its text, so the style is asked for the contents
    // rectangle instead of taking the full width. initFrom copies state, size and font metrics
    // from the widget but not the caption, which is therefore set by hand.
    if (auto* b = qobject_cast<QPushButton*>(c)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        return b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width();
    }
    // The left margin is taken off twice, once for the indent and once to keep the same distance
    // on the right: with a margin of 9 px, Frame1 at 262 px leaves 244.
    if (auto* g = qobject_cast<QGroupBox*>(c)) {
        // The caption starts after the frame's left indent and must end
        // before its right edge.
        return g->width() - 2 * g->style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, g);
    }
    return c->contentsRect().width();
}

}   // namespace

class TestFrmMainLanguage : public QObject {
    Q_OBJECT
private slots:
    void switchesAtOnce_data();
    void switchesAtOnce();
    void keepsWhatTheOperatorHas();
    void exceptionLine();
    void choiceIsKept();
    void storedChoice_data();
    void storedChoice();
    void settingsNotAFile();
    void menu();
    void qtTextsFollow();
    void textsFit_data();
    void textsFit();
    void facesFollowLanguage();
};

void TestFrmMainLanguage::switchesAtOnce_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");
    auto row = [](const char* n, const char* zh, const char* en) {
        QTest::newRow(n) << QString::fromLatin1(n) << u(zh) << QString::fromLatin1(en);
    };
    // The first rows cover the three kinds of caption textOf can read: a label, group boxes and
    // buttons.
    row("Label5", "TQ38调试软件", "TQ38 Test Tool");
    row("Frame1", "通迅口", "Port");
    row("Frame3", "IO输入", "Inputs");
    row("cmdOpenPort", "打开", "Open");
    row("cmdClosePort", "关闭", "Close");
    row("Command1", "自动查找", "Search");
    row("Command8", "读取", "Read");
    row("Command3", "打开1", "On 1");
    row("Command2", "关闭1", "Off 1");
    row("Command28", "读取1", "Read 1");
    row("Command19", "开所有", "All on");
    row("Command21", "设置", "Set");
    // The same in both languages: the switch must not blank or alter a text that has no different
    // translation.
    row("Command23", "CLR", "CLR");
}

void TestFrmMainLanguage::switchesAtOnce() {
    QFETCH(QString, name);
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    Rig r;
    Language lang(r.settingsFile());
    r.make();
    QWidget* c = r.get(name.toLatin1().constData());
    QCOMPARE(textOf(c), chinese);
    QVERIFY(lang.apply(Language::English));
    QCOMPARE(textOf(c), english);
    // The title, a tooltip and an accessible name are set apart from the captions, so they are
    // checked as well, whatever control the row names.
    QCOMPARE(r.w->windowTitle(), QStringLiteral("TQ38 Test Tool WWW.VARNHOLT.EXAMPLE V1.0"));
    QCOMPARE(r.get("Combt")->toolTip(), QStringLiteral("43000 is not supported"));
    QCOMPARE(r.get("Command8")->accessibleName(), QStringLiteral("Read input 1"));
    // The way back shows that the Chinese texts are set again on a window that already exists, not
    // just when it is built.
    QVERIFY(lang.apply(Language::Chinese));
    QCOMPARE(textOf(c), chinese);
    QCOMPARE(r.w->windowTitle(), u("TQ38 调试软件 WWW.VARNHOLT.EXAMPLE V1.0"));
    QCOMPARE(r.get("Command8")->accessibleName(), u("读取输入1"));
}

// The address typed, the selections, the log and the lamps stay as they are.
void TestFrmMainLanguage::keepsWhatTheOperatorHas() {
    Rig r;
    Language lang(r.settingsFile());
    r.make();
    r.get<QLineEdit>("fhGPRSaddr")->setText(QStringLiteral("17"));
    r.combo("Combt")->setCurrentIndex(6);
    r.combo("bt")->setCurrentIndex(7);
    r.w->AppendMonitor(QStringLiteral("line"));
    r.ind("RY3")->setFillColor(255);
    const QString log = r.monitor()->text();
    QVERIFY(lang.apply(Language::English));
    QCOMPARE(r.get<QLineEdit>("fhGPRSaddr")->text(), QStringLiteral("17"));
    QCOMPARE(r.combo("Combt")->currentIndex(), 6);
    QCOMPARE(r.combo("bt")->currentIndex(), 7);
    QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM1"));
    QCOMPARE(r.monitor()->text(), log);
    QCOMPARE(r.ind("RY3")->fillColor(), 255);
    // What is logged from now on is English.
    r.click("Command8");
    QCOMPARE(r.sink.texts.value(0), QStringLiteral("The port is not open!"));
}

// An exception reply is logged in the language chosen: in English with the
// code's meaning in place of its Chinese name.
void TestFrmMainLanguage::exceptionLine() {
    Rig r;
    Language lang(r.settingsFile(), qApp);   // the program's language switch
    QCOMPARE(Language::of(qApp), &lang);
    r.make();
    r.open(0, 5);
    r.click("Command28");
    r.io.feed(1, frameOf("00 83 02"));
    r.clock.advance(1000);
    QVERIFY2(r.monitor()->text().endsWith(u("异常应答: 功能码 03, 异常码 02 (非法数据地址)\r\n")), qPrintable(r.monitor()->text()));
    QVERIFY(lang.apply(Language::English));
    r.click("Command28");
    r.io.feed(1, frameOf("00 83 02"));
    r.clock.advance(1000);
    QVERIFY2(r.monitor()->text().endsWith(
                 QStringLiteral("Exception reply: function 03, exception code 02 (illegal data address)\r\n")),
             qPrintable(r.monitor()->text()));
    QVERIFY(lang.apply(Language::Chinese));
}

// The choice goes into the settings file under its own key; the port and the
// rate stay.
void TestFrmMainLanguage::choiceIsKept() {
    Rig r;
    r.writeSettings("[Config]\nComPort=2\nBaudrate=5\n");
    {
        // The block ends this object's life before the next one is made, so the second Language
        // has to get the choice from the file and not from memory.
        Language lang(r.settingsFile());
        QCOMPARE(lang.stored(), Language::Chinese);
        QVERIFY(lang.choose(Language::English));
        QCOMPARE(lang.current(), Language::English);
    }
    QCOMPARE(r.stored("Language"), QStringLiteral("en"));
    QCOMPARE(r.stored("ComPort"), QStringLiteral("2"));
    QCOMPARE(r.stored("Baudrate"), QStringLiteral("5"));
    Language again(r.settingsFile());
    QVERIFY(again.applyStored());
    QCOMPARE(again.current(), Language::English);
    // Here the window is built after the language was applied, the reverse of switchesAtOnce, so
    // its first texts must already be English.
    r.make();
    QCOMPARE(r.button("cmdOpenPort")->text(), QStringLiteral("Open"));
    QCOMPARE(r.combo("ComboPort")->currentIndex(), 2);
    QCOMPARE(r.combo("Combt")->currentIndex(), 5);
}

void TestFrmMainLanguage::storedChoice_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("language");
    QTest::newRow("an older file, without the key") << QByteArray("[Config]\nComPort=0\nBaudrate=5\n") << "zh_CN";
    QTest::newRow("English") << QByteArray("[Config]\nLanguage=en\n") << "en";
    QTest::newRow("Chinese") << QByteArray("[Config]\nLanguage=zh_CN\n") << "zh_CN";
    // A value that names no supported language counts as Chinese, just like a missing key.
    QTest::newRow("unknown language") << QByteArray("[Config]\nLanguage=fr\n") << "zh_CN";
    QTest::newRow("empty value") << QByteArray("[Config]\nLanguage=\n") << "zh_CN";
    // The text starts with a zero byte, so the length is passed explicitly; without it QByteArray
    // would stop there and the row would be the same as the empty file. The 1 taken off is the
    // terminating zero.
    static const char notText[] = "\x00\xff\xfe[Config\nLanguage";
    QTest::newRow("not text") << QByteArray(notText, sizeof notText - 1) << "zh_CN";
    QTest::newRow("empty file") << QByteArray() << "zh_CN";
}

void TestFrmMainLanguage::storedChoice() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, language);
    Rig r;
    r.writeSettings(settings);
    Language lang(r.settingsFile());
    QCOMPARE(lang.stored(), language);
    lang.applyStored();
    QCOMPARE(lang.current(), language);
    // The window loads as before.
    r.make();
    QVERIFY(r.oComm());   // loaded
}

// A FIFO in place of the settings file is neither read (it would block) nor written.
void TestFrmMainLanguage::settingsNotAFile() {
    Rig r;
    QVERIFY(mkfifo(QFile::encodeName(r.settingsFile()).constData(), 0600) == 0);
    Language lang(r.settingsFile());
    QCOMPARE(lang.stored(), Language::Chinese);
    // The choice takes effect for this run although it can't be stored, and choose still reports
    // success.
    QVERIFY(lang.choose(Language::English));
    QCOMPARE(lang.current(), Language::English);
    // The FIFO must not have been replaced by a regular file either.
    QVERIFY(QFileInfo(r.settingsFile()).isFile() == false);
    // Back to Chinese, which the next test, menu, expects at its start.
    lang.apply(Language::Chinese);
}

void TestFrmMainLanguage::menu() {
    Rig r;
    Language lang(r.settingsFile());
    r.make();
    std::unique_ptr<QMenu> m(createLanguageMenu(lang, nullptr));
    QCOMPARE(m->title(), u("语言 / &Language"));
    const QList<QAction*> actions = m->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->text(), u("中文"));
    QCOMPARE(actions[1]->text(), QStringLiteral("English"));
    QVERIFY(actions[0]->isChecked());
    actions[1]->trigger();
    QCOMPARE(lang.current(), Language::English);
    QVERIFY(actions[1]->isChecked() && !actions[0]->isChecked());
    QCOMPARE(r.button("Command12")->text(), QStringLiteral("Read all"));
    QCOMPARE(r.stored("Language"), QStringLiteral("en"));
    // The menu's texts stay as they are in every language.
    QCOMPARE(m->title(), u("语言 / &Language"));
    lang.apply(Language::Chinese);
    QVERIFY(actions[0]->isChecked());
    QCOMPARE(r.button("Command12")->text(), u("读取所有"));
}

// Qt's own texts (the OK button of a message box) follow the language.
void TestFrmMainLanguage::qtTextsFollow() {
    // The braces matter: with QString() this line would declare a function, not an object.
    Language lang(QString{});
    lang.apply(Language::Chinese);
    // A new box for each call, since the text of its standard button is fetched when the button is
    // made. The box is never shown.
    auto okText = [] {
        QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Ok);
        return box.button(QMessageBox::Ok)->text();
    };
    QCOMPARE(okText(), u("确定"));
    lang.apply(Language::English);
    QCOMPARE(okText(), QStringLiteral("OK"));
    lang.apply(Language::Chinese);
    QCOMPARE(okText(), u("确定"));
}

// Every text of the window fits its control at the layout's sizes, measured
// with the control's own font, in both languages.
void TestFrmMainLanguage::textsFit_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("Chinese") << Language::Chinese;
    QTest::newRow("English") << Language::English;
}

void TestFrmMainLanguage::textsFit() {
    QFETCH(QString, language);
    Rig r;
    Language lang(r.settingsFile());
    QVERIFY(lang.apply(language));
    r.make();
    QStringList cut;
    int measured = 0;
    for (QWidget* c : r.w->findChildren<QWidget*>()) {
        const QString text = textOf(c);
        if (text.isEmpty() || !c->isVisibleTo(r.w.get())) continue;
        ++measured;
        const int needed = QFontMetrics(c->font()).horizontalAdvance(text);
        const int room = roomFor(c);
        if (needed > room) cut << QStringLiteral("%1 \"%2\": %3 px in %4").arg(c->objectName(), text).arg(needed).arg(room);
    }
    QCOMPARE(measured, 40);   // 33 buttons, 5 frames, the title, the status line
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("; "))));
}

// Chinese texts are drawn in the Song faces; English ones in a Latin face
// (whose "l" and "1" differ) at 8/9 of the size, and back again, on the form
// and the title.
void TestFrmMainLanguage::facesFollowLanguage() {
    Rig r;
    Language lang(r.settingsFile());
    r.make();
    const QStringList latin{QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")};
    for (const char* name : {"Label5", "Command3", "cmdOpenPort", "txtMonitor"}) {
        QWidget* c = r.get(name);
        QCOMPARE(c->font().families().value(0), QStringLiteral("SimSun"));
        const qreal songSize = c->font().pointSizeF();
        QVERIFY(lang.apply(Language::English));
        QVERIFY2(latin.contains(c->font().families().value(0)), name);
        QCOMPARE(c->font().pointSizeF(), songSize * 8 / 9);   // Tahoma 8 pt beside SimSun 9 pt
        // The face drawn is one of them where one is installed.
        const QString drawn = QFontInfo(c->font()).family();
        const bool haveLatin = std::any_of(latin.begin(), latin.end(), [](const QString& f) { return QFontDatabase::hasFamily(f); });
        if (haveLatin) QVERIFY2(latin.contains(drawn), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), drawn)));
        QVERIFY(lang.apply(Language::Chinese));
        QCOMPARE(c->font().families().value(0), QStringLiteral("SimSun"));
        QCOMPARE(c->font().pointSizeF(), songSize);
    }
    QVERIFY(r.get("Label5")->font().bold());   // boldness stays the form's
}

QTEST_MAIN(TestFrmMainLanguage)
#include "test_frmmain_language.moc"
