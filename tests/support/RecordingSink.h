#pragma once
// A message sink for window tests: keeps every box the window would have
// shown (text, title, icon), in order, and shows nothing.
#include "MessageSink.h"

#include <QList>
#include <QString>
#include <QStringList>

class RecordingSink : public MessageSink {
public:
    struct Box {
        QString text, title;
        bool icon;   // the information icon
    };
    QList<Box> boxes;
    QStringList texts;   // the texts of boxes, in order
    void show(QWidget* parent, const QString& text, const QString& title, bool informationIcon) override;
};
