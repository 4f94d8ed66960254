#pragma once
// The operator named on the certificates: one line of text kept in the
// settings file (section "Certificate", key "Operator"), the same for
// 模块测试 and 产线模式. A dialog's field is filled from it, and the field's
// line is stored back when the operator starts a check or a line; a dialog
// shown again shows what the other stored meanwhile. Nothing is read or
// written when the settings file cannot be used (settingsFileUsable).
//
// The field holds one line of at most kMaxLength characters: a control
// character typed or pasted (a line end, a tab) becomes a space. A stored
// value it could not hold (longer, with control characters, not a text: a
// file edited by hand or broken) is not shown, nor named on a certificate;
// ignoredNote() says so, and the file keeps it until a line is stored.
#include <QString>

class QLineEdit;

class OperatorField {
public:
    static constexpr int kMaxLength = 80;

    // The field is borrowed; settingsFile: as MainWindowEnv::settingsFile.
    OperatorField(QLineEdit* edit, const QString& settingsFile);

    // The line for a certificate: the field's, spaces around it dropped.
    QString text() const;
    // Keeps the line for the next time (and for the other dialog).
    void store() const;
    // Shows the stored line again, unless the operator has typed in the
    // field since it was filled or stored (their typing is kept).
    void reload();
    // Why the last reload() showed no stored line although one was there;
    // "" when it showed it, or there was none.
    QString ignoredNote() const;

private:
    QLineEdit* m_edit;
    QString m_settingsFile;
    bool m_ignored = false;
};
