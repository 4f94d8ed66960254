/*
 * Appends each box to both lists, so equal indexes match.
 */
#include "RecordingSink.h"

void RecordingSink::show(QWidget*, const QString& text, const QString& title, bool informationIcon) {
    boxes.append({text, title, informationIcon});
    texts << text;
}
