// The cases of test_portlayer_win.exe beyond the contract (see WinRig.h).
#include "CommandSet.h"
#include "FrameCodec.h"
#include "PortsInfo.h"
#include "Socket.h"
#include "SystemPorts.h"
#include "WinRig.h"

#include <setupapi.h>

#include <algorithm>
#include <cctype>

namespace {

using contract::describe;
using contract::Note;

// --- the Win32 backend on modules -------------------------------------------

// The serial port object's configuration steps after an open: rate and 8N1,
// no flow control, DTR and RTS on, a standing write timeout of 100 ms.
void configure(PortLayer& io, int port, int baudCode) {
    // The rate is a code, not a number of baud: the cases below use 12 for 9600 and 16 for 115200.
    // The port must be open already, and any step that does not return SIO_OK fails the case.
    CONTRACT_COMPARE(io.sio_ioctl(port, baudCode, kSioMode8N1), SIO_OK);
    CONTRACT_COMPARE(io.sio_flowctrl(port, 0), SIO_OK);
    CONTRACT_COMPARE(io.sio_DTR(port, 1), SIO_OK);
    CONTRACT_COMPARE(io.sio_RTS(port, 1), SIO_OK);
    CONTRACT_COMPARE(io.sio_SetWriteTimeouts(port, 100), SIO_OK);
}

// Reads until `want` bytes have arrived or waitMs have passed.
ByteArray readFor(PortLayer& io, int port, std::size_t want, DWORD waitMs) {
    // The result can be shorter than `want` when the time runs out, and longer when the last read
    // brings more, since each read may take up to 256 bytes. Callers therefore check the size
    // themselves.
    ByteArray got;
    const ULONGLONG end = ::GetTickCount64() + waitMs;
    std::uint8_t buf[256];
    while (got.size() < want && ::GetTickCount64() < end) {
        const int n = io.sio_read(port, buf, sizeof buf);
        // An error code is treated like silence: both wait 5 ms and try again until the deadline,
        // so a caller sees only missing bytes.
        if (n > 0) got.insert(got.end(), buf, buf + n);
        else ::Sleep(5);   // the module's answer is on its way
    }
    return got;
}

// The frame is built from the command table on the first call and kept for the whole run, so the
// returned reference stays valid.
const ByteArray& readRelay1() {
    static const ByteArray req =
        FrameCodec::GetFrameForHexString(CommandSet::Entry(CommandSet::Command::ReadRelay1).requestText);
    return req;
}

// Writes the read-relay-1 request and returns the reply (empty when none came).
ByteArray askRelay1(PortLayer& io, int port, DWORD waitMs = 2000) {
    // A short write fails the case here, so an empty reply afterwards means that the module did
    // not answer, not that the request was cut off. It returns as soon as the 7 bytes are in; the
    // full waitMs is spent only when they do not come.
    const ByteArray& req = readRelay1();
    CONTRACT_COMPARE(io.sio_write(port, req.data(), static_cast<int>(req.size())), static_cast<int>(req.size()));
    return readFor(io, port, 7, waitMs);
}

// The size is tested first, which keeps the indexing within bounds; an empty reply is simply
// false. Seven bytes are three leading ones, the two data bytes that r[2] announces and two of
// CRC: 3 + 2 + 2.
bool isRelayReply(const ByteArray& r) {
    return r.size() == 7 && r[0] == 0 && r[1] == 3 && r[2] == 2 &&
           FrameCodec::CheckCRC(r, static_cast<std::int16_t>(r.size()));
}

// No port is opened here, so the case runs without any device. For 12 the expected text is
// \\.\COM12.
void deviceNames() {
    const auto io = createSystemPortLayer();
    for (int n : {1, 9, 10, 12, kSioMaxPort})   // the \\.\ form reaches COM10 and above too
        CONTRACT_COMPARE(io->deviceName(n), "\\\\.\\COM" + std::to_string(n));
}

void missingDevice(int port) {
    const auto io = createSystemPortLayer();
    CONTRACT_COMPARE(io->sio_open(port), SIO_NODEVICE);
    // A failed open must leave nothing held, so closing afterwards reports a port that is not
    // open.
    CONTRACT_COMPARE(io->sio_close(port), SIO_NOTOPEN);
}

void secondHolder(int port, const Note& note) {
    // Windows refuses a second exclusive open by another holder; Wine does
    // not enforce it, so this is only reported.
    const auto io = createSystemPortLayer();
    // Two separate layers stand for two holders; within one layer the second open would test
    // something else.
    CONTRACT_COMPARE(io->sio_open(port), SIO_OK);
    const auto other = createSystemPortLayer();
    const int r = other->sio_open(port);
    note("second open of COM" + std::to_string(port) + " by another holder: " + describe(r));
    // Closed only if it was opened, and before the first holder, so neither keeps the port for the
    // next case.
    if (r == SIO_OK) other->sio_close(port);
    CONTRACT_COMPARE(io->sio_close(port), SIO_OK);
}

// The code must match the rate of the module on that port: 12 for the one at 9600, 16 for the one
// at 115200.
void requestAnswered(int port, int baudCode) {
    const auto io = createSystemPortLayer();
    CONTRACT_COMPARE(io->sio_open(port), SIO_OK);
    configure(*io, port, baudCode);
    const ByteArray reply = askRelay1(*io, port);
    CONTRACT_VERIFY(isRelayReply(reply), describe(reply));
    CONTRACT_COMPARE(io->sio_close(port), SIO_OK);
}

// The rate reaches the device: at 115200 the module at 9600 drops the request.
void rateReachesModule(int port) {
    const auto io = createSystemPortLayer();
    CONTRACT_COMPARE(io->sio_open(port), SIO_OK);
    configure(*io, port, 12);
    // This first answer shows the module is alive, so the silence that follows can be put down to
    // the rate.
    CONTRACT_VERIFY(isRelayReply(askRelay1(*io, port)), "answered at 9600");
    CONTRACT_COMPARE(io->sio_ioctl(port, 16, kSioMode8N1), SIO_OK);
    // Silence is the expected result and uses up the whole wait, hence 500 ms in place of the
    // default 2000.
    CONTRACT_COMPARE(askRelay1(*io, port, 500), ByteArray());
    // Going back to 9600 shows that the rate change alone caused the silence and that the open
    // port recovers from it.
    CONTRACT_COMPARE(io->sio_ioctl(port, 12, kSioMode8N1), SIO_OK);
    const ByteArray reply = askRelay1(*io, port);
    CONTRACT_VERIFY(isRelayReply(reply), "answered back at 9600: " + describe(reply));
    CONTRACT_COMPARE(io->sio_close(port), SIO_OK);
}

// A rate the driver does not run at is refused, and the line stays at the
// last rate taken (the one sio_getbaud reports): the module still answers.
void refusedRateKeepsLine(int port, const WinSetup& s) {
    // Thrown before a port is opened, so nothing has to be closed.
    if (!s.underWine) throw contract::Skipped{"no rate known that this driver refuses"};
    const auto io = createSystemPortLayer();
    CONTRACT_COMPARE(io->sio_open(port), SIO_OK);
    configure(*io, port, 12);
    CONTRACT_COMPARE(io->sio_ioctl(port, 11, kSioMode8N1), SIO_BADPARM);   // 7200, which Wine runs at 38400
    // sio_getbaud gives the rate itself, not the code: 9600 after code 12. It must not have moved
    // to the refused rate.
    CONTRACT_COMPARE(io->sio_getbaud(port), 9600);
    const ByteArray reply = askRelay1(*io, port);
    CONTRACT_VERIFY(isRelayReply(reply), "answered at 9600: " + describe(reply));
    CONTRACT_COMPARE(io->sio_close(port), SIO_OK);
}

void stalledLine(int port, const Note& note) {
    const auto io = createSystemPortLayer();
    CONTRACT_COMPARE(io->sio_open(port), SIO_OK);
    configure(*io, port, 12);
    // Set after configure(), which would otherwise put its own 100 ms back.
    CONTRACT_COMPARE(io->sio_SetWriteTimeouts(port, 300), SIO_OK);
    // The module never reads: the line backs up and the write gives up.
    const ByteArray block(1 << 20, 0x55);
    ULONGLONG t0 = ::GetTickCount64();
    const int w = io->sio_write(port, block.data(), static_cast<int>(block.size()));
    const ULONGLONG took = ::GetTickCount64() - t0;
    note("1 MiB to a stalled line, timeout 300 ms: " + describe(w) + " after " + std::to_string(took) + " ms");
    // Either outcome is right, depending on how much the driver took before the timeout. A full
    // count would mean the line did not stall, and any other error code fails.
    CONTRACT_VERIFY(w == SIO_TIMEOUT || (w > 0 && w < static_cast<int>(block.size())),
                    "the part written or a timeout: " + describe(w));
    // Two seconds of slack cover a slow machine, so the limit is 2300 ms. The aim is to catch a
    // write that hangs, not to measure the timeout.
    CONTRACT_VERIFY(took < 300 + 2000, "no wait far beyond the timeout: " + std::to_string(took) + " ms");
    // Nothing more fits: a write with timeout 0 gives up at once.
    CONTRACT_COMPARE(io->sio_SetWriteTimeouts(port, 0), SIO_OK);
    t0 = ::GetTickCount64();
    // This relies on the buffers still being full from the large write above, so the two must stay
    // in this order.
    const int w0 = io->sio_write(port, block.data(), 64);
    note("64 bytes to the full line, timeout 0: " + describe(w0) + " after " + std::to_string(::GetTickCount64() - t0) +
         " ms");
    // A part of the 64 bytes, or none, may still be taken; only the full count or another error
    // fails.
    CONTRACT_VERIFY(w0 == SIO_TIMEOUT || (w0 >= 0 && w0 < 64), "the full line takes nothing more: " + describe(w0));
    CONTRACT_COMPARE(io->sio_close(port), SIO_OK);
}

// A hung-up line that the driver shows only to a write (Wine on a
// pseudo-terminal): the first failed write marks the port hung up, and reads
// and writes say so from then on.
void hungUpLine(const WinSetup& s) {
    ComBackend b(s);
    // Checked first, because without a peer there is nothing to hang up and the later results
    // would mean nothing.
    CONTRACT_VERIFY(b.ok(), "the line's peer is there");
    PortLayer& io = b.io();
    CONTRACT_COMPARE(io.sio_open(b.port), SIO_OK);
    b.hangUp();
    std::uint8_t buf[64] = {};
    int w = 0;
    // The driver may take some bytes before it shows the hang-up, so up to 100 single-byte writes
    // are tried and the first negative result ends the loop. If all of them succeed, w stays 1 and
    // the comparison below fails.
    for (int i = 0; i < 100 && w >= 0; ++i) w = io.sio_write(b.port, buf, 1);
    CONTRACT_COMPARE(w, SIO_HANGUP);
    // Repeated to show that the state lasts and is not reported once and then forgotten.
    for (int i = 0; i < 100; ++i) CONTRACT_COMPARE(io.sio_read(b.port, buf, sizeof buf), SIO_HANGUP);
    CONTRACT_COMPARE(io.sio_write(b.port, buf, 1), SIO_HANGUP);
    // A hung-up port still counts as open, so closing it succeeds.
    CONTRACT_COMPARE(io.sio_close(b.port), SIO_OK);
}

// --- the TCP backend on Winsock -------------------------------------------------

void tcpOnePort() {
    // The failed open of port 2 must not spoil the layer: port 1 opens on it right after.
    WinTcpBackend b;
    CONTRACT_COMPARE(b.io().sio_open(2), SIO_BADPORT);   // the one connection is port 1
    CONTRACT_COMPARE(b.io().sio_open(1), SIO_OK);
}

// The peer ends the connection: reads say so, never read as silence.
void tcpPeerGone(bool reset) {
    // With reset false the peer closes in the ordinary way, with true it resets the connection;
    // both must end in SIO_HANGUP.
    WinTcpBackend b;
    PortLayer& io = b.io();
    CONTRACT_COMPARE(io.sio_open(1), SIO_OK);
    const std::uint8_t byte = 0x5A;
    CONTRACT_COMPARE(io.sio_write(1, &byte, 1), 1);
    // Waiting for the byte at the peer shows that the connection works in full before it is ended.
    CONTRACT_COMPARE(b.received(1), ByteArray{0x5A});
    b.hangUp(reset);
    std::uint8_t buf[64];
    int r = 0;
    const ULONGLONG end = ::GetTickCount64() + 5000;
    // Zero means nothing has arrived yet, so the loop goes on for at most 5 s. If the close were
    // read as silence, r would still be 0 at the end and the comparison would fail.
    while (r == 0 && ::GetTickCount64() < end) {
        r = io.sio_read(1, buf, sizeof buf);
        if (r == 0) ::Sleep(2);   // the close is on its way
    }
    CONTRACT_COMPARE(r, SIO_HANGUP);
    CONTRACT_COMPARE(io.sio_SetWriteTimeouts(1, 100), SIO_OK);
    int w = 0;
    // After an ordinary close TCP may still accept a few writes, until the peer's refusal comes
    // back. So several are tried and the first error is the one compared.
    for (int i = 0; i < 100 && w >= 0; ++i) w = io.sio_write(1, buf, 8);
    CONTRACT_COMPARE(w, SIO_HANGUP);
    CONTRACT_COMPARE(io.sio_close(1), SIO_OK);
}

// One write deadline on a peer that takes the connection and never reads.
void tcpWriteDeadline(int timeoutMs, const Note& note) {
    WinTcpBackend b;
    PortLayer& io = b.io();
    CONTRACT_COMPARE(io.sio_open(1), SIO_OK);
    // Makes sure that the connection is accepted but left unread, so that the data can only pile
    // up in the buffers.
    CONTRACT_VERIFY(b.connection().valid(), "the peer took the connection");
    CONTRACT_COMPARE(io.sio_SetWriteTimeouts(1, timeoutMs), SIO_OK);
    // 64 << 20 is 67108864 bytes, which still fits the int that sio_write takes.
    const ByteArray block(64 << 20, 0x55);   // more than the socket buffers hold
    const ULONGLONG t0 = ::GetTickCount64();
    const int w = io.sio_write(1, block.data(), static_cast<int>(block.size()));
    const ULONGLONG took = ::GetTickCount64() - t0;
    note("64 MiB to a peer that never reads, timeout " + std::to_string(timeoutMs) + " ms: " + describe(w) + " after " +
         std::to_string(took) + " ms");
    CONTRACT_VERIFY(w == SIO_TIMEOUT || (w > 0 && w < static_cast<int>(block.size())),
                    "the part written or a timeout: " + describe(w));
    // The timeout covers the whole write and must not start again for each part sent. With a
    // second of slack the limits are 1000, 1100 and 1512 ms for timeouts of 0, 100 and 512.
    CONTRACT_VERIFY(took < static_cast<ULONGLONG>(timeoutMs) + 1000,
                    "within the one timeout: " + std::to_string(took) + " ms");
    // A full connection takes nothing more at once.
    CONTRACT_COMPARE(io.sio_SetWriteTimeouts(1, 0), SIO_OK);
    // Tests the full connection the large write left behind. A small part may still go through as
    // buffers move, but not the whole 1 MiB.
    const int w0 = io.sio_write(1, block.data(), 1 << 20);
    CONTRACT_VERIFY(w0 == SIO_TIMEOUT || (w0 >= 0 && w0 < (1 << 20)), "gives up at once: " + describe(w0));
    CONTRACT_COMPARE(io.sio_close(1), SIO_OK);
}

void tcpRefused() {
    int port = 0;
    {
        // The system picks a free port, and the listener is gone at the end of this block. The
        // connection below must come after that, or it would be accepted.
        WinListener gone;   // a port nobody listens on any more
        port = gone.port();
    }
    TcpPortLayer io("127.0.0.1", port);
    // A host that refuses is reported like a COM port without its device; the reason is left to
    // lastError().
    CONTRACT_COMPARE(io.sio_open(1), SIO_NODEVICE);
    CONTRACT_COMPARE(io.lastError(), std::string("Connection refused"));   // named as on Linux
    CONTRACT_COMPARE(io.deviceName(1), "tcp://127.0.0.1:" + std::to_string(port));
}

void tcpUnknownHost() {
    // The .invalid top-level domain is reserved and never resolves, so the case does not depend on
    // the network's names.
    TcpPortLayer io("no-such-host.invalid", 502);
    CONTRACT_COMPARE(io.sio_open(1), SIO_NODEVICE);
    // rfind with position 0 tests only the beginning. What follows the bracket is left open, and
    // it becomes the message if the check fails.
    CONTRACT_VERIFY(io.lastError().rfind("unknown host (", 0) == 0, io.lastError());
}

// --- the system's port list (SetupAPI) ---------------------------------------------

bool hex4(const std::string& s) {
    if (s.size() != 4) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
    return true;
}

// Makes no assumption about which ports the machine has; an empty list passes. Each entry is noted
// before it is checked, so a failure can be traced to its port.
void listHoldsTogether(const Note& note) {
    const std::vector<SystemPort> ports = ListSystemPorts();
    note("SetupAPI lists " + std::to_string(ports.size()) + " serial ports");
    // Starting at 0 makes the first number at least 1, and the strict comparison with the previous
    // one rules out duplicates and wrong order at once.
    int last = 0;
    for (const SystemPort& p : ports) {
        note("COM" + std::to_string(p.number) + " friendly \"" + p.friendlyName + "\" description \"" + p.description +
             "\" manufacturer \"" + p.manufacturer + "\" hardware id \"" + p.hardwareId + "\" instance \"" +
             p.instanceId + "\" -> bus \"" + p.ids.bus + "\" usb " + (p.ids.usb() ? "yes" : "no") + " " +
             p.ids.vendorId + ":" + p.ids.productId + " serial \"" + p.ids.serial + "\"; words \"" +
             DescribeSystemPort(p) + "\"");
        CONTRACT_VERIFY(p.number > last && p.number <= kSioMaxPort, "COM numbers 1 to 100, each once, in order");
        last = p.number;
        // Vendor and product ids must be present together or not at all, while a USB port may lack
        // a serial number.
        if (p.ids.usb())
            CONTRACT_VERIFY(hex4(p.ids.vendorId) && hex4(p.ids.productId), "USB ids are four lower-case hex digits");
        else
            CONTRACT_VERIFY(p.ids.vendorId.empty() && p.ids.productId.empty() && p.ids.serial.empty(),
                            "a port not on USB has no USB ids");
    }
}

// Every mapped port gets words: the system's description, or its device name.
void portWords(int n, const Note& note) {
    const auto io = createSystemPortLayer();
    const std::string words = PortDescription(*io, n);
    note("COM" + std::to_string(n) + " -> " + words);
    bool listed = false;
    // A port counts as listed only if the system also has words for it. One that appears with an
    // empty description must fall back to its device name, like a port that does not appear.
    for (const SystemPort& p : ListSystemPorts()) listed = listed || (p.number == n && !DescribeSystemPort(p).empty());
    CONTRACT_VERIFY(!words.empty() && (listed || words == io->deviceName(n)), words);
}

// The GUID of Windows' device setup class for ports. Devices must be created in it to be found as
// serial ports.
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Ports registered in the Ports class for a case, removed at its end.
class RegisteredPorts {
public:
    // A failed creation leaves INVALID_HANDLE_VALUE, which add() turns into false and the
    // destructor skips.
    RegisteredPorts() : m_set(::SetupDiCreateDeviceInfoList(&kPortsClass, nullptr)) {}
    ~RegisteredPorts() {
        // The devices go before the set, because each SP_DEVINFO_DATA has meaning only together
        // with the set it came from. Destroying the set alone would leave the registered devices
        // in the system.
        for (SP_DEVINFO_DATA& d : m_devices) ::SetupDiRemoveDevice(m_set, &d);
        if (m_set != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(m_set);
    }
    // A copy would remove the same devices and destroy the same set a second time.
    RegisteredPorts(const RegisteredPorts&) = delete;
    RegisteredPorts& operator=(const RegisteredPorts&) = delete;

    // hardwareIds: a list of texts, each ended by '\0'. The friendly name is
    // the description with the port name, as Windows' port class installer makes it.
    bool add(const std::wstring& instance, const std::wstring& hardwareIds, const std::wstring& description,
             const std::wstring& manufacturer, const std::wstring& portName) {
        // For example "USB-SERIAL CH340 (COM5)" for that description on COM5.
        const std::wstring friendly = description + L" (" + portName + L")";
        SP_DEVINFO_DATA d{};
        // SetupAPI checks this size to know the structure's version and refuses the call when it
        // is not set.
        d.cbSize = sizeof d;
        if (m_set == INVALID_HANDLE_VALUE ||
            !::SetupDiCreateDeviceInfoW(m_set, instance.c_str(), &kPortsClass, description.c_str(), nullptr, 0, &d))
            return false;
        // A multi-string value needs a null after each text and one more to end the list. For "AB"
        // this line adds the first null and c_str() supplies the second; bytes() counts both: (3 +
        // 1) * 2 = 8 bytes.
        const std::wstring ids = hardwareIds + L'\0';
        const auto bytes = [](const std::wstring& t) { return static_cast<DWORD>((t.size() + 1) * sizeof(wchar_t)); };
        // The chain stops at the first failure, so a device is registered only when all its
        // properties were set.
        bool ok =
            ::SetupDiSetDeviceRegistryPropertyW(m_set, &d, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(ids.c_str()),
                                                bytes(ids)) &&
            ::SetupDiSetDeviceRegistryPropertyW(m_set, &d, SPDRP_FRIENDLYNAME,
                                                reinterpret_cast<const BYTE*>(friendly.c_str()), bytes(friendly)) &&
            ::SetupDiSetDeviceRegistryPropertyW(
                m_set, &d, SPDRP_MFG, reinterpret_cast<const BYTE*>(manufacturer.c_str()), bytes(manufacturer)) &&
            ::SetupDiRegisterDeviceInfo(m_set, &d, 0, nullptr, nullptr, nullptr);
        if (!ok) return false;
        // Remembered as soon as it is registered and before the key is made, so the destructor
        // removes the device even if a later step fails.
        m_devices.push_back(d);
        // The device's hardware key can be created only for a registered device, so this has to
        // follow the registration. Windows keeps the COM name there under "PortName".
        const HKEY key = ::SetupDiCreateDevRegKeyW(m_set, &d, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
        if (key == INVALID_HANDLE_VALUE) return false;
        ok = ::RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName.c_str()),
                              bytes(portName)) == ERROR_SUCCESS;
        ::RegCloseKey(key);
        // The key is closed whether or not the value was written. After false the device is still
        // in m_devices and is removed with the rest.
        return ok;
    }

private:
    HDEVINFO m_set;
    // Holds only devices that were registered, in the order of the add() calls.
    std::vector<SP_DEVINFO_DATA> m_devices;
};

// The pointer leads into the caller's vector and is valid only while that vector lives unchanged;
// null means the port is not listed.
const SystemPort* find(const std::vector<SystemPort>& ports, int n) {
    for (const SystemPort& p : ports)
        if (p.number == n) return &p;
    return nullptr;
}

// Three ports registered as their drivers would (a CH340 on the mapped port
// `mapped`, an FTDI adapter on COM8, a built-in port on COM9), read back
// through the list, the window's words and tq38ctl's port report; removed again.
void registeredPorts(int mapped, const Note& note) {
    // Counted before anything is registered, to be compared after the inner block, where the
    // destructor of `reg` has removed the devices.
    const std::size_t before = ListSystemPorts().size();
    {
        const auto io = createSystemPortLayer();
        RegisteredPorts reg;
        const std::wstring mappedName = L"COM" + std::to_wstring(mapped);
        // `mapped` must be neither 8 nor 9, since those names go to the other two devices. The
        // chain stops at the first device that fails, and those already registered are still
        // removed.
        CONTRACT_VERIFY(reg.add(L"USB\\VID_1A86&PID_7523\\5&2A2F7B0E&0&3",
                                std::wstring(L"USB\\VID_1A86&PID_7523&REV_0264") + L'\0' + L"USB\\VID_1A86&PID_7523",
                                L"USB-SERIAL CH340", L"wch.cn", mappedName) &&
                            reg.add(L"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
                                    L"FTDIBUS\\COMPORT&VID_0403&PID_6001", L"USB Serial Port", L"FTDI", L"COM8") &&
                            reg.add(L"ACPI\\PNP0501\\1", L"ACPI\\PNP0501", L"Communications Port",
                                    L"(Standard port types)", L"COM9"),
                        "registered");
        const std::vector<SystemPort> ports = ListSystemPorts();
        for (const SystemPort& p : ports)
            note("COM" + std::to_string(p.number) + " \"" + p.friendlyName + "\" " + p.instanceId + " -> " +
                 DescribeSystemPort(p));
        const SystemPort* ch340 = find(ports, mapped);
        const SystemPort* ftdi = find(ports, 8);
        const SystemPort* builtIn = find(ports, 9);
        // The pointer is tested first, so a missing port fails the check instead of being
        // dereferenced. The serial is empty because the last part of the instance id,
        // "5&2A2F7B0E&0&3", is made by Windows for a device that reports none.
        CONTRACT_VERIFY(ch340 && ch340->ids.vendorId == "1a86" && ch340->ids.productId == "7523" &&
                            ch340->ids.serial.empty() && ch340->manufacturer == "wch.cn",
                        "the CH340 listed with its ids, no serial number");
        // The instance id carries "A50285BIA"; the serial number is expected without the final
        // letter, as "A50285BI".
        CONTRACT_VERIFY(ftdi && ftdi->ids.vendorId == "0403" && ftdi->ids.serial == "A50285BI",
                        "the FTDI adapter listed with its serial number");
        CONTRACT_VERIFY(builtIn && !builtIn->ids.usb() && builtIn->ids.bus == "ACPI", "the built-in port, not USB");
        // The ids are shown in capitals here, though the list keeps them in lower case: 1a86
        // becomes 1A86.
        CONTRACT_COMPARE(PortDescription(*io, mapped), std::string("USB-SERIAL CH340 (1A86:7523)"));   // the tooltip's
        // A port not on USB gets the bare description, with no ids in brackets.
        CONTRACT_COMPARE(PortDescription(*io, 9), std::string("Communications Port"));
        // The report also tries to open the port, so `mapped` needs a working device behind it;
        // registration alone would not make `opens` true.
        const ctl::PortReport r = ctl::CheckPort(*io, mapped);
        CONTRACT_VERIFY(r.usb && r.usbInfo.vendorId == "1a86" && r.usbInfo.productId == "7523" &&
                            r.usbInfo.manufacturer == "wch.cn" && r.usbInfo.product == "USB-SERIAL CH340" && r.opens,
                        "tq38ctl's report: the CH340's USB details, and it opens: " + r.usbInfo.vendorId + ":" +
                            r.usbInfo.productId + " " + r.usbInfo.manufacturer + " / " + r.usbInfo.product);
        const std::vector<int> listed = ctl::ListedPorts(*io);
        // COM8 and COM9 are registered but not opened here: being listed does not depend on a
        // device that answers.
        for (int n : {mapped, 8, 9})
            CONTRACT_VERIFY(std::find(listed.begin(), listed.end(), n) != listed.end(),
                            "tq38ctl lists COM" + std::to_string(n));
    }
    CONTRACT_COMPARE(ListSystemPorts().size(), before);   // removed again
}

}   // namespace

// Builds the list without running anything. A port number of 0 in the setup means there is no such
// line, and the cases that need it are left out.
std::vector<WinCase> windowsCases(const WinSetup& s) {
    std::vector<WinCase> all;
    const auto add = [&](std::string name, std::function<void(const Note&)> run) {
        all.push_back({std::move(name), std::move(run)});
    };
    const auto plain = [&](std::string name, std::function<void()> run) {
        // The wrapper keeps its own copy of `run`, because the case is called long after this
        // lambda's parameters are gone.
        add(std::move(name), [run](const Note&) { run(); });
    };
    const auto com = [](int n) { return "COM" + std::to_string(n); };

    plain("win32: device names in the \\\\.\\COMn form", deviceNames);
    // The setup is captured by value here and below, since the cases run after this function has
    // returned and must not depend on the caller's object.
    if (s.missing) plain("win32: " + com(s.missing) + " without its device", [s] { missingDevice(s.missing); });
    if (s.sim) {
        add("win32: a second holder of " + com(s.sim), [s](const Note& n) { secondHolder(s.sim, n); });
        plain("win32: a request at 9600 is answered on " + com(s.sim), [s] { requestAnswered(s.sim, 12); });
        plain("win32: the rate reaches the module on " + com(s.sim), [s] { rateReachesModule(s.sim); });
        plain("win32: a refused rate leaves the line at the last rate on " + com(s.sim),
              [s] { refusedRateKeepsLine(s.sim, s); });
    }
    // Same case as on the 9600 line, with code 16 for a module that runs at 115200.
    if (s.fast) plain("win32: a request at 115200 is answered on " + com(s.fast), [s] { requestAnswered(s.fast, 16); });
    if (s.stall)
        add("win32: a write to a stalled line on " + com(s.stall), [s](const Note& n) { stalledLine(s.stall, n); });
    if (s.line) plain("win32: a hung-up line reads as nothing, writes fail", [s] { hungUpLine(s); });

    plain("tcp: the one connection is port 1", tcpOnePort);
    plain("tcp: the peer closes: reads give SIO_HANGUP, never silence", [] { tcpPeerGone(false); });
    plain("tcp: the peer resets: reads give SIO_HANGUP, never silence", [] { tcpPeerGone(true); });
    // Zero is included because it must mean giving up at once, not waiting without end.
    for (int ms : {0, 100, 512})
        add("tcp: one write deadline of " + std::to_string(ms) + " ms",
            [ms](const Note& n) { tcpWriteDeadline(ms, n); });
    plain("tcp: a refused connection", tcpRefused);
    plain("tcp: an unknown host", tcpUnknownHost);
    // Errors of a lost connection become SIO_HANGUP and those of waiting become SIO_TIMEOUT. The
    // last two rows show that other errors end up as the general SIO_FAIL.
    const struct {
        int err;
        int code;
    } errors[] = {
        {0, SIO_OK},
        {WSAECONNRESET, SIO_HANGUP},
        {WSAECONNABORTED, SIO_HANGUP},
        {WSAENOTCONN, SIO_HANGUP},
        {WSAESHUTDOWN, SIO_HANGUP},
        {WSAENETRESET, SIO_HANGUP},
        {WSAEHOSTUNREACH, SIO_HANGUP},
        {WSAENETDOWN, SIO_HANGUP},
        {WSAEACCES, SIO_ACCESS},
        {WSAEWOULDBLOCK, SIO_TIMEOUT},
        {WSAETIMEDOUT, SIO_TIMEOUT},
        {WSAEINVAL, SIO_BADPARM},
        {WSAENOTSOCK, SIO_NOTOPEN},
        {WSAECONNREFUSED, SIO_FAIL},
        {WSAENOBUFS, SIO_FAIL},
    };
    // Each case copies its row, as the table is local and gone by the time the cases run.
    for (const auto& e : errors)
        plain("tcp: Winsock error " + std::to_string(e.err) + " maps to " + describe(e.code),
              [e] { CONTRACT_COMPARE(sock::SioErrorOf(e.err), e.code); });

    add("ports: SetupAPI's list holds together", listHoldsTogether);
    // Covers every configured line, including the one without its device, which must still get
    // words.
    for (int n : {s.line, s.sim, s.fast, s.stall, s.missing})
        if (n)
            add("ports: " + com(n) + " is described or named by its device", [n](const Note& w) { portWords(n, w); });
    // Needs the simulated port, because the registered CH340 takes its number and the report has
    // to be able to open it.
    if (s.sim)
        add("ports: registered ports read back (a CH340 on " + com(s.sim) + ")",
            [s](const Note& n) { registeredPorts(s.sim, n); });
    return all;
}
