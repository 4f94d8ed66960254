#pragma once
// The operator named on the certificates: one line of text kept in the
// settings file (section "Certificate", key "Operator"). A dialog's field is
// filled from it, and the field's line is stored back when the operator
// starts a check. Nothing is read or written when the settings file cannot
// be used (settingsFileUsable).
#include <QString>

class QLineEdit;

class OperatorField {
public:
    // The field is borrowed; settingsFile: as MainWindowEnv::settingsFile.
    OperatorField(QLineEdit* edit, const QString& settingsFile);

    // The line for a certificate.
    QString text() const;
    // Keeps the field's line for the next time.
    void store() const;

private:
    QLineEdit* m_edit;
    QString m_settingsFile;
};
