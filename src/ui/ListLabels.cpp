/*
 * Gives each named drop-down list of a form a hidden buddy label that carries the list's
 * accessible name and copies it again on a language change.
 */
#include "ListLabels.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPointer>

namespace {

class ListLabel : public QLabel {
public:
    ListLabel(QComboBox* list, QWidget* parent) : QLabel(parent), m_list(list) {
        setObjectName(list->objectName() + QStringLiteral("Label"));
        setBuddy(list);
        setGeometry(list->geometry());
        follow();
        // An explicit hide keeps the label hidden when its parent is shown.
        hide();
    }

protected:
    void changeEvent(QEvent* e) override {
        // The form has retranslated the list's name before its children hear of it.
        if (e->type() == QEvent::LanguageChange) follow();
        QLabel::changeEvent(e);
    }

private:
    void follow() {
        if (m_list) setText(m_list->accessibleName());
    }
    // Becomes null if the list is destroyed before its label, which follow() checks.
    QPointer<QComboBox> m_list;
};

}   // namespace

void labelListsForScreenReaders(QWidget* form) {
    for (QComboBox* list : form->findChildren<QComboBox*>())
        if (!list->accessibleName().isEmpty()) new ListLabel(list, list->parentWidget());
}
