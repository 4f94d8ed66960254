// The form's guards on widgets of their own: the wheel over a list without
// the focus, a frame's tooltip over the controls inside it, and the device
// baud list's one rate the module cannot take.
#include "FormGuards.h"

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QToolTip>
#include <QWheelEvent>
#include <QtTest>

namespace {

QComboBox* listOf(int entries, QWidget* parent) {
    auto* c = new QComboBox(parent);
    for (int i = 0; i < entries; ++i) c->addItem(QString::number(i));
    return c;
}

// Sends a wheel notch down; true when the list's own handler never saw it.
bool wheelDown(QComboBox* c) {
    const QPointF at(c->width() / 2.0, c->height() / 2.0);
    QWheelEvent e(at, c->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    return QCoreApplication::sendEvent(c, &e) && !e.isAccepted();
}

}   // namespace

class TestFormGuards : public QObject {
    Q_OBJECT
private slots:
    void wheelNeedsTheFocus();
    void framesTooltipStaysOnTheFrame();
    void deviceBaud_data();
    void deviceBaud();
};

void TestFormGuards::wheelNeedsTheFocus() {
    QWidget window;
    QComboBox* guarded = listOf(3, &window);
    QComboBox* free = listOf(3, &window);
    FormGuards guards;
    guards.wheelOnlyWithFocus(guarded);
    guarded->setCurrentIndex(0);
    free->setCurrentIndex(0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    free->setFocus();
    QVERIFY(wheelDown(guarded));   // passed on, not taken
    QCOMPARE(guarded->currentIndex(), 0);
    wheelDown(free);               // an unguarded list takes it
    QCOMPARE(free->currentIndex(), 1);
    guarded->setFocus();
    QTRY_VERIFY(guarded->hasFocus());
    QVERIFY(!wheelDown(guarded));
    QCOMPARE(guarded->currentIndex(), 1);
}

void TestFormGuards::framesTooltipStaysOnTheFrame() {
    QGroupBox frame;
    frame.setToolTip(QStringLiteral("the frame's"));
    auto* plain = new QPushButton(&frame);
    auto* own = new QPushButton(&frame);
    own->setToolTip(QStringLiteral("its own"));
    FormGuards guards;
    guards.ownTooltipsIn(&frame);
    // The tooltip shown after hovering w ("" for none).
    auto tip = [](QWidget* w) {
        QToolTip::hideText();
        QHelpEvent e(QEvent::ToolTip, QPoint(1, 1), w->mapToGlobal(QPoint(1, 1)));
        QCoreApplication::sendEvent(w, &e);
        return QToolTip::text();
    };
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QCOMPARE(tip(plain), QString());
    QCOMPARE(tip(own), QStringLiteral("its own"));
    // Without the guard a control shows its frame's tooltip.
    QGroupBox other;
    other.setToolTip(QStringLiteral("the frame's"));
    auto* unguarded = new QPushButton(&other);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QCOMPARE(tip(unguarded), QStringLiteral("the frame's"));
    QToolTip::hideText();
}

void TestFormGuards::deviceBaud_data() {
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("shown");
    QTest::newRow("43000 turns into 9600") << 8 << 5;
    QTest::newRow("9600") << 5 << 5;
    QTest::newRow("115200") << 11 << 11;
    QTest::newRow("none") << -1 << -1;
}

void TestFormGuards::deviceBaud() {
    QFETCH(int, chosen);
    QFETCH(int, shown);
    QWidget window;
    QComboBox* bt = listOf(12, &window);
    bt->setCurrentIndex(0);
    FormGuards guards;
    guards.deviceBaud(bt);
    bt->setCurrentIndex(chosen);
    QCOMPARE(bt->currentIndex(), shown);
    // Typed or set without a signal, the guard runs when the list loses the focus.
    const QSignalBlocker quiet(bt);
    bt->setCurrentIndex(8);
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(bt, &out);
    QCOMPARE(bt->currentIndex(), 5);
}

QTEST_MAIN(TestFormGuards)
#include "test_formguards.moc"
