#pragma once
// Names for the drop-down lists on Linux's accessibility bus. There Qt names
// a list by its current entry and takes what it is for from a label whose
// buddy it is; the fixed form has no room for such labels. So each list of
// form with an accessible name gets a label that is never shown, whose text is
// that name (kept in step when the language changes) and whose buddy is the
// list: a screen reader says "模块波特率, 9600".
class QWidget;

void labelListsForScreenReaders(QWidget* form);
