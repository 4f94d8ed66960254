#include "FormGuards.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QToolTip>

void FormGuards::wheelOnlyWithFocus(QComboBox* list) {
    m_wheelLists.push_back(list);
    list->installEventFilter(this);
}

void FormGuards::ownTooltipsIn(QGroupBox* frame) {
    for (QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->installEventFilter(this);
}

void FormGuards::deviceBaud(QComboBox* list) {
    m_baud = list;
    connect(list, &QComboBox::currentIndexChanged, this, &FormGuards::guardBaud);
    connect(list, &QComboBox::currentTextChanged, this, &FormGuards::guardBaud);
    list->installEventFilter(this);
}

void FormGuards::guardBaud() {
    if (m_baud->currentIndex() == 8) m_baud->setCurrentIndex(5);
}

bool FormGuards::eventFilter(QObject* watched, QEvent* event) {
    if (m_baud && watched == m_baud && event->type() == QEvent::FocusOut) guardBaud();
    auto* w = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Wheel && m_wheelLists.contains(w) && !w->hasFocus()) {
        event->ignore();   // a closed list without the focus keeps its selection;
        return true;       // the wheel goes on to the frame and the window
    }
    if (event->type() == QEvent::ToolTip && w && w->toolTip().isEmpty() &&
        qobject_cast<QGroupBox*>(w->parentWidget())) {
        QToolTip::hideText();   // not the frame's tooltip over a control inside it
        return true;
    }
    return QObject::eventFilter(watched, event);
}
