/*
 * Keeps a line edit and one settings value in step. The validator cleans what is typed, reload()
 * checks what was stored before showing it, and store() writes the trimmed line. The edit's
 * modified flag decides between them: while it is set, reload() leaves the field alone.
 */
#include "OperatorField.h"

#include "PortSettings.h"
#include "UiText.h"

#include <QLineEdit>
#include <QSettings>
#include <QValidator>

#include <algorithm>

namespace {

const QString kKey = QStringLiteral("Certificate/Operator");

bool isControl(QChar c) {
    const QChar::Category cat = c.category();
    return cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

// One line: each control character becomes a space.
class OneLine : public QValidator {
public:
    using QValidator::QValidator;
    // Rewrites the input instead of refusing it, so a pasted text with line ends still goes in.
    // One character replaces one, which keeps the cursor position valid.
    State validate(QString& input, int&) const override {
        for (QChar& c : input)
            if (isControl(c)) c = QLatin1Char(' ');
        return Acceptable;
    }
};

// A stored value the field can hold as it is.
bool isLine(const QVariant& v) {
    // An unquoted comma in an INI value makes QSettings return a string list, which is rejected
    // here.
    if (v.typeId() != QMetaType::QString) return false;
    const QString text = v.toString();
    return text.size() <= OperatorField::kMaxLength && std::none_of(text.begin(), text.end(), isControl);
}

}   // namespace

OperatorField::OperatorField(QLineEdit* edit, const QString& settingsFile)
    : m_edit(edit), m_settingsFile(settingsFile) {
    m_edit->setMaxLength(kMaxLength);
    m_edit->setValidator(new OneLine(m_edit));
    reload();
}

void OperatorField::reload() {
    m_ignored = false;
    if (m_edit->isModified() || !settingsFileUsable(m_settingsFile)) return;
    const QVariant stored = openSettings(m_settingsFile)->value(kKey);
    m_ignored = stored.isValid() && !isLine(stored);
    // setText() also clears the modified flag, so a later reload() may fill the field again.
    m_edit->setText(stored.isValid() && !m_ignored ? stored.toString() : QString());
}

QString OperatorField::ignoredNote() const {
    if (!m_ignored) return QString();
    return Tq38::tr("设置中保存的操作员不能使用 (应为一行文字, 不超过 %1 个字符), 已忽略。").arg(kMaxLength);
}

QString OperatorField::text() const { return m_edit->text().trimmed(); }

void OperatorField::store() const {
    if (!settingsFileUsable(m_settingsFile)) return;
    const auto settings = openSettings(m_settingsFile);
    settings->setValue(kKey, text());
    settings->sync();
    m_edit->setModified(false);
}
