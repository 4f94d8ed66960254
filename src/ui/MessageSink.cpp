/*
 * Builds each box on the stack and runs it in a nested event loop, so show() blocks its caller.
 */
#include "MessageSink.h"

#include "Branding.h"

#include <QMessageBox>

void QtMessageSink::show(QWidget* parent, const QString& text, const QString& title, bool informationIcon) {
    QMessageBox box(informationIcon ? QMessageBox::Information : QMessageBox::NoIcon,
                    title.isEmpty() ? appTitle() : title, text, QMessageBox::Ok, parent);
    box.exec();
}
