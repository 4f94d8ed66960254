// frmMain's front-end of the automatic search.
#include "FrameCodec.h"
#include "ReplyRules.h"
#include "UiText.h"
#include "frmMain.h"
#include "ui_frmMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using CommandSet::Command;

void frmMain::Command1_Click() {
    ui->bt->setCurrentIndex(0);
    ui->fhGPRSaddr->setText(QStringLiteral(" "));
    ByteArray probe;
    try {
        probe = FrameCodec::GetFrameForHexString(CommandSet::Entry(Command::Probe).requestText);
    } catch (const FrameCodec::HexTextError&) {
    }
    ui->Command1->setEnabled(false);
    m_PendingKind = CommandSet::Detecting;

    ReleaseAC();
    if (!m_oComm) {   // unloaded: there is no port object to search with
        ui->Command1->setEnabled(true);
        return;
    }
    cAutoComm* ac = new cAutoComm(m_env.pumpEvents);
    m_oAC = ac;
    connect(ac, &cAutoComm::StartDetect, this, &frmMain::oAC_StartDetect);
    connect(ac, &cAutoComm::EndDetect, this, &frmMain::oAC_EndDetect);
    connect(ac, &cAutoComm::RecvData, this,
            [this, ac, probe](ByteArray& outData, bool& isContinue) { oAC_RecvData(ac, probe, outData, isContinue); });
    connect(ac, &cAutoComm::AllOK, this, &frmMain::oAC_AllOK);

    ac->InitComm(*m_oComm, *m_Timer1, probe);
    if (m_oAC == ac) ac->StartAutoDetect();
}

// Drops the current detector: it stops listening for good, its events no
// longer reach this window, and it is deleted once control is back in the
// event loop (never inside one of its own events).
void frmMain::ReleaseAC() {
    cAutoComm* ac = m_oAC.data();
    m_oAC = nullptr;
    if (!ac) return;
    disconnect(ac, nullptr, this, nullptr);
    ac->release();
    ac->deleteLater();
}

void frmMain::oAC_StartDetect(int CurCommPort, int CurBaudrate) {
    AppendMonitor(Tq38::tr("开始检测: COM-") + QString::number(CurCommPort) + Tq38::tr(", 波特率 = ") + QString::number(CurBaudrate));
}

void frmMain::oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK) {
    AppendMonitor(Tq38::tr("完成检测: COM-") + QString::number(CurCommPort) + Tq38::tr(", 波特率 = ") + QString::number(CurBaudrate) +
                  u(", ") + (isOK ? Tq38::tr("通讯正常") : Tq38::tr("通讯超时")));
}

void frmMain::oAC_RecvData(cAutoComm* ac, const ByteArray& probe, ByteArray& outData, bool& isContinue) {
    AppendMonitor(Tq38::tr("收到: \r\n    ") + QString::fromStdString(ac->GetHEXString(outData)));
    // Only the module's answer to the probe ends the search: the echo of an
    // RS-485 adapter, line noise or a stray byte moves it on.
    isContinue = !ReplyRules::IsProbeAnswer(outData, probe);
    if (isContinue) return;
    const QString entry = QStringLiteral("COM%1").arg(ac->ComPort());
    for (int i = 0; i < ui->ComboPort->count(); ++i) {
        if (ui->ComboPort->itemText(i) == entry) {
            ui->ComboPort->setCurrentIndex(i);
            break;
        }
    }
    const int rate = ac->Baudrate();
    for (int i = 0; i < ui->Combt->count(); ++i) {
        bool ok = false;
        if (ui->Combt->itemText(i).toInt(&ok) == rate && ok) {
            ui->Combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::oAC_AllOK() {
    AppendMonitor(Tq38::tr("检测完成!"));
    ReleaseAC();
    ui->Command1->setEnabled(true);
}
