// What the form shows of the module, on widgets of its own: a decoded reply
// sets the lamps and fields it carries values for and leaves the rest, and
// live reading sets one channel's lamp.
#include "Indicator.h"
#include "ModuleView.h"

#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

namespace {

struct View {
    QWidget parent;
    std::array<Indicator*, 4> in{};
    std::array<Indicator*, 6> ry{};
    QLineEdit* address = new QLineEdit(QStringLiteral(" "), &parent);
    QComboBox* baud = new QComboBox(&parent);
    std::unique_ptr<ModuleView> view;
    View() {
        for (auto& i : in) i = new Indicator(&parent);
        for (auto& r : ry) r = new Indicator(&parent);
        for (int i = 0; i < 12; ++i) baud->addItem(QString::number(i));
        baud->setCurrentIndex(3);
        view = std::make_unique<ModuleView>(in, ry, address, baud);
    }
    QList<int> lamps() const {
        QList<int> out;
        for (auto* i : in) out << i->fillColor();
        for (auto* r : ry) out << r->fillColor();
        return out;
    }
};

const int off = ReplyView::kLampOff;
const int on = ReplyView::kLampOn;
const int unset = 0x404040;

}   // namespace

class TestModuleView : public QObject {
    Q_OBJECT
private slots:
    void reply();
    void channel();
};

void TestModuleView::reply() {
    View v;
    ReplyView::Result r;
    r.inputFill[1] = on;
    r.relayFill[5] = off;
    v.view->show(r);
    QCOMPARE(v.lamps(), (QList<int>{unset, on, unset, unset, unset, unset, unset, unset, unset, off}));
    QCOMPARE(v.address->text(), QStringLiteral(" "));
    QCOMPARE(v.baud->currentIndex(), 3);

    ReplyView::Result a;
    a.stationAddress = 65535;
    a.deviceBaudCode = 11;
    v.view->show(a);
    QCOMPARE(v.address->text(), QStringLiteral("65535"));
    QCOMPARE(v.baud->currentIndex(), 11);
    ReplyView::Result beyond;
    beyond.deviceBaudCode = 12;   // not in the list: the list stays
    v.view->show(beyond);
    QCOMPARE(v.baud->currentIndex(), 11);
    QCOMPARE(v.lamps().value(1), on);
}

void TestModuleView::channel() {
    View v;
    v.view->showChannel(0, 1);
    v.view->showChannel(3, 0);
    v.view->showChannel(4, 1);
    v.view->showChannel(9, 1);
    QCOMPARE(v.lamps(), (QList<int>{on, unset, unset, off, on, unset, unset, unset, unset, on}));
    // A round without an answer: the lamp shows it is not read, never its old state.
    v.view->showChannel(9, -1);
    QCOMPARE(v.lamps().value(9), int(ReplyView::kLampUnread));
}

QTEST_MAIN(TestModuleView)
#include "test_moduleview.moc"
