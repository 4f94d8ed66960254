#include "OperatorField.h"

#include "PortSettings.h"

#include <QLineEdit>
#include <QSettings>

namespace {

const QString kKey = QStringLiteral("Certificate/Operator");

}   // namespace

OperatorField::OperatorField(QLineEdit* edit, const QString& settingsFile)
    : m_edit(edit), m_settingsFile(settingsFile) {
    reload();
}

void OperatorField::reload() const {
    if (m_edit->isModified() || !settingsFileUsable(m_settingsFile)) return;
    m_edit->setText(openSettings(m_settingsFile)->value(kKey).toString());
}

QString OperatorField::text() const { return m_edit->text(); }

void OperatorField::store() const {
    if (!settingsFileUsable(m_settingsFile)) return;
    const auto settings = openSettings(m_settingsFile);
    settings->setValue(kKey, m_edit->text());
    settings->sync();
    m_edit->setModified(false);
}
