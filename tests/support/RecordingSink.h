#pragma once
// A message sink for window tests: keeps the text of every box the window
// would have shown, in order, and shows nothing.
#include "MessageSink.h"

#include <QString>
#include <QStringList>

class RecordingSink : public MessageSink {
public:
    QStringList texts;
    void show(QWidget* parent, const QString& text, const QString& title, bool informationIcon) override;
};
