#pragma once
// The operator named on the certificates: one line of text kept in the
// settings file (section "Certificate", key "Operator"), the same for
// 模块测试 and 产线模式. A dialog's field is filled from it, and the field's
// line is stored back when the operator starts a check or a line; a dialog
// shown again shows what the other stored meanwhile. Nothing is read or
// written when the settings file cannot be used (settingsFileUsable).
#include <QString>

class QLineEdit;

class OperatorField {
public:
    // The field is borrowed; settingsFile: as MainWindowEnv::settingsFile.
    OperatorField(QLineEdit* edit, const QString& settingsFile);

    // The line for a certificate.
    QString text() const;
    // Keeps the field's line for the next time (and for the other dialog).
    void store() const;
    // Shows the stored line again, unless the operator has typed in the
    // field since it was filled or stored (their typing is kept).
    void reload() const;

private:
    QLineEdit* m_edit;
    QString m_settingsFile;
};
