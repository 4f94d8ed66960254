#pragma once
// The guards the form's controls keep against the ways Qt would let them
// differ from the form's: a closed list the wheel scrolls without the focus,
// a frame's tooltip shown over the controls inside it, and the device baud
// list left on the one rate the module cannot take.
#include <QList>
#include <QObject>

class QComboBox;
class QGroupBox;
class QWidget;

class FormGuards : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The wheel changes list only while it has the focus; without it, the
    // wheel goes on to the frame and the window.
    void wheelOnlyWithFocus(QComboBox* list);
    // The controls directly inside frame show their own tooltip or none.
    void ownTooltipsIn(QGroupBox* frame);
    // The device baud list: 43000 (position 8) turns into 9600 (position 5) on
    // every selection, every text change and when the list loses the focus.
    void deviceBaud(QComboBox* list);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void guardBaud();

    QComboBox* m_baud = nullptr;
    QList<QWidget*> m_wheelLists;
};
