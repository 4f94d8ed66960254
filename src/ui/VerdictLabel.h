#pragma once
// The large verdict over a check's results: 合格 in green, 不合格 in red, any
// other word (none yet, stopped, unchanged) in the window's text colour. The
// caller gives its name for screen readers, which says the verdict too.
#include <QLabel>

class VerdictLabel : public QLabel {
    Q_OBJECT
public:
    enum class Tone { Neutral, Pass, Fail };
    explicit VerdictLabel(QWidget* parent);

    void showVerdict(const QString& text, Tone tone, const QString& accessibleName);
};
