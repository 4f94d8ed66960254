#pragma once
// Keyboard use of a form outside a dialog: Enter and Return press the focused
// push button, as Space does (Qt gives buttons outside dialogs Space only).
class QWidget;

// Every push button of form (now present) answers Enter and Return.
void enableEnterKey(QWidget* form);
