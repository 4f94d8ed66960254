#pragma once
// The one place the main window's message boxes go through, so that tests can
// answer them without a person.
#include <QString>

class QWidget;

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // A modal box with an OK button. informationIcon: the information icon,
    // else no icon. An empty title shows the application's title.
    virtual void show(QWidget* parent, const QString& text, const QString& title, bool informationIcon) = 0;
};

// Real message boxes (QMessageBox), modal, waiting until they are closed.
class QtMessageSink : public MessageSink {
public:
    void show(QWidget* parent, const QString& text, const QString& title, bool informationIcon) override;
};
