// What the program sets up once its QApplication exists: the texts that Qt
// draws itself follow the window's Chinese.
#include "Main.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>

class TestAppTexts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!QFile::exists(dir + QStringLiteral("/qtbase_zh_CN.qm")))
            QFAIL(qPrintable(QStringLiteral("no qtbase_zh_CN.qm in %1: install qt6-translations-l10n "
                                            "(scripts/setup.sh does)")
                                 .arg(dir)));
        initApplication();
    }

    // The OK button of the program's message boxes ("未发现串口!", "串口未打开!").
    void messageBoxButton() {
        QMessageBox box(QMessageBox::Information, QStringLiteral("警告"), QStringLiteral("未发现串口!"),
                        QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    }

    // The monitor box's context menu.
    void monitorContextMenu() {
        QPlainTextEdit monitor;
        monitor.setReadOnly(true);
        monitor.setPlainText(QStringLiteral("发送: 00 03 00 00 00 05 85 DB"));
        std::unique_ptr<QMenu> menu(monitor.createStandardContextMenu());
        QStringList texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) texts << a->text().section(QLatin1Char('\t'), 0, 0);
        QVERIFY2(texts.contains(QStringLiteral("全选")), qPrintable(texts.join(QLatin1String(", "))));
        for (const QString& t : texts)
            QVERIFY2(!t.contains(QLatin1String("Copy")) && !t.contains(QLatin1String("Select")), qPrintable(t));
    }
};

QTEST_MAIN(TestAppTexts)
#include "tst_app_texts.moc"
