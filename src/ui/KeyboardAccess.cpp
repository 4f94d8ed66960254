/*
 * Makes Enter and Return click a form's push buttons through one event filter, owned by the form
 * and shared by the buttons found at the time of the call.
 */
#include "KeyboardAccess.h"

#include <QKeyEvent>
#include <QPushButton>

namespace {

class EnterPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the numeric keypad carries KeypadModifier, which must not count as a held
        // modifier.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || mods != Qt::NoModifier) return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!button || !button->isEnabled()) return false;
        // A held key clicks once; its repeats are still swallowed.
        if (!key->isAutoRepeat()) button->click();
        return true;
    }
};

}   // namespace

void enableEnterKey(QWidget* form) {
    auto* filter = new EnterPresses(form);
    for (QPushButton* b : form->findChildren<QPushButton*>()) b->installEventFilter(filter);
}
