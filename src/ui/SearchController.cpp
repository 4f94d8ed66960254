// The window's front-end of the automatic search.
#include "SearchController.h"

#include "CommandSet.h"
#include "FrameCodec.h"
#include "ReplyRules.h"
#include "UiText.h"
#include "cComm.h"

using CommandSet::Command;

SearchController::SearchController(std::function<void()> pumpEvents, QObject* parent)
    : QObject(parent), m_pump(std::move(pumpEvents)) {
    try {
        m_probe = FrameCodec::GetFrameForHexString(CommandSet::Entry(Command::Probe).requestText);
    } catch (const FrameCodec::HexTextError&) {
    }
}

SearchController::~SearchController() {
    // A detector released by a search that ended may still await its deferred delete.
    if (m_oAC) delete m_oAC.data();
}

void SearchController::start(cComm& comm, Timer& pacing) {
    release();
    cAutoComm* ac = new cAutoComm(m_pump);
    m_oAC = ac;
    connect(ac, &cAutoComm::StartDetect, this, &SearchController::oAC_StartDetect);
    connect(ac, &cAutoComm::EndDetect, this, &SearchController::oAC_EndDetect);
    connect(ac, &cAutoComm::RecvData, this,
            [this, ac](ByteArray& outData, bool& isContinue) { oAC_RecvData(ac, outData, isContinue); });
    connect(ac, &cAutoComm::AllOK, this, &SearchController::oAC_AllOK);

    ac->InitComm(comm, pacing, m_probe);
    if (m_oAC == ac) ac->StartAutoDetect();
}

void SearchController::release() {
    cAutoComm* ac = m_oAC.data();
    m_oAC = nullptr;
    if (!ac) return;
    disconnect(ac, nullptr, this, nullptr);
    ac->release();
    ac->deleteLater();
}

void SearchController::oAC_StartDetect(int CurCommPort, int CurBaudrate) {
    emit logLine(Tq38::tr("开始检测: COM-") + QString::number(CurCommPort) + Tq38::tr(", 波特率 = ") + QString::number(CurBaudrate));
}

void SearchController::oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK) {
    emit logLine(Tq38::tr("完成检测: COM-") + QString::number(CurCommPort) + Tq38::tr(", 波特率 = ") + QString::number(CurBaudrate) +
                 u(", ") + (isOK ? Tq38::tr("通讯正常") : Tq38::tr("通讯超时")));
}

void SearchController::oAC_RecvData(cAutoComm* ac, ByteArray& outData, bool& isContinue) {
    emit logLine(Tq38::tr("收到: \r\n    ") + QString::fromStdString(ac->GetHEXString(outData)));
    // Only the module's answer to the probe ends the search: the echo of an
    // RS-485 adapter, line noise or a stray byte moves it on.
    isContinue = !ReplyRules::IsProbeAnswer(outData, m_probe);
    if (!isContinue) emit found(ac->ComPort(), ac->Baudrate());
}

void SearchController::oAC_AllOK() {
    emit logLine(Tq38::tr("检测完成!"));
    release();
    emit finished();
}
