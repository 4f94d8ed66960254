// The POSIX port layer on real pseudo-terminals: its port table, exclusive
// open against other programs, error codes, rates and framing as the device
// sees them, flow control, modem lines. What every port does (refused
// arguments, ports not open, reads) is in test_portlayer_contract.
#include "PortLayer.h"
#include "PortTable.h"
#include "serial_unix.h"
#include "Pty.h"
#include "TestUtil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <vector>

namespace {

// Holds each of the 256 byte values once, in order from 0x00 to 0xFF, so a lost, doubled or
// altered byte shows up in a plain compare. The counter is an int because an 8-bit one would wrap
// from 255 to 0 and never end the loop.
const QByteArray kAllBytes = [] {
    QByteArray b;
    for (int i = 0; i < 256; ++i) b.append(static_cast<char>(i));
    return b;
}();

}   // namespace

// Each test works on one fresh pseudo-terminal from both ends: `layer` opens the slave side as
// COM1, and `pty` sends, receives and reads back the settings from the other side. Qt calls init()
// before every test function and every data row, and cleanup() after it, so no port state, lock or
// line setting carries over. A failed QVERIFY or QCOMPARE returns from the function at once, which
// is why tests put outside state back before they check anything.
class TestPortLayerUnix : public QObject {
    Q_OBJECT

    // One pty per test, named by a symlink in a temp dir, COM1 of `layer`.
    std::unique_ptr<TestPty> pty;
    // Deleting this object removes the directory with the symlink and any file a test put there.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PosixPortLayer> layer;
    std::string link;

private slots:
    void init() {
        pty = std::make_unique<TestPty>();
        QVERIFY(pty->ok());
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        link = dir->filePath("com1").toStdString();
        // The link must exist under its final name before a test opens COM1, since the port table
        // holds only this path and not the device's own.
        QVERIFY(::symlink(pty->slave.c_str(), link.c_str()) == 0);
        layer = std::make_unique<PosixPortLayer>(PortTable({link}));
    }
    void cleanup() {
        // The layer goes first, while the device it may still have open exists. Tests that stopped
        // early at a failed check rely on this instead of their own sio_close.
        layer.reset();
        pty.reset();
        dir.reset();
    }

    // Separates two refusals: SIO_BADPORT for a number that names no path (empty entry, or beyond
    // the table), SIO_NODEVICE for a number whose path leads to no serial device. The table has
    // four entries, so 5 is the first number past its end.
    void portsWithoutDevice() {
        // COM2: empty entry; COM3: past the end of the table; COM4: missing file.
        QFile regular(dir->filePath("plain-file"));
        // Opening for writing creates the empty file, so COM4 names something that exists and can
        // be opened but is not a terminal.
        QVERIFY(regular.open(QIODevice::WriteOnly));
        regular.close();
        PosixPortLayer io(PortTable({link, "", dir->filePath("gone").toStdString(), regular.fileName().toStdString()}));
        QCOMPARE(io.sio_open(2), int(SIO_BADPORT));
        QCOMPARE(io.sio_open(3), int(SIO_NODEVICE));
        QCOMPARE(io.sio_open(4), int(SIO_NODEVICE));   // not a tty
        QCOMPARE(io.sio_open(5), int(SIO_BADPORT));
        QCOMPARE(io.sio_open(kSioMaxPort), int(SIO_BADPORT));
        QCOMPARE(io.sio_close(3), int(SIO_NOTOPEN));   // harmless
        QCOMPARE(io.deviceName(2), std::string());
    }

    void openCloseThroughPortsVariable() {
        const QByteArray saved = qgetenv("TQ38_PORTS");
        // qgetenv returns an empty array both for an unset variable and for one set to nothing, so
        // a separate flag is needed to restore the right one of the two.
        const bool had = qEnvironmentVariableIsSet("TQ38_PORTS");
        // The leading colon makes an empty first entry: ":/path" gives COM1 no device and COM2 the
        // link.
        qputenv("TQ38_PORTS", QByteArray(":") + QByteArray::fromStdString(link));
        std::unique_ptr<PortLayer> io = createSystemPortLayer();
        // Restored before the first check, because a failing check returns and would leave the
        // changed variable to later tests. It also means the layer has to work from the table it
        // read when it was created.
        if (had) qputenv("TQ38_PORTS", saved);
        else qunsetenv("TQ38_PORTS");

        QCOMPARE(io->deviceName(1), std::string());
        QCOMPARE(io->deviceName(2), link);
        QCOMPARE(io->sio_open(1), int(SIO_BADPORT));
        QCOMPARE(io->sio_open(2), int(SIO_OK));
        QCOMPARE(io->sio_open(2), int(SIO_BUSY));   // already open in this layer
        QCOMPARE(io->sio_getbaud(2), 0);            // no rate set yet
        QCOMPARE(io->sio_close(2), int(SIO_OK));
        QCOMPARE(io->sio_close(2), int(SIO_NOTOPEN));
        // A second round of open and close shows that the first close left the port usable.
        QCOMPARE(io->sio_open(2), int(SIO_OK));
        QCOMPARE(io->sio_close(2), int(SIO_OK));
    }

    void refreshKeepsOpenPorts() {
        const QByteArray saved = qgetenv("TQ38_PORTS");
        const bool had = qEnvironmentVariableIsSet("TQ38_PORTS");
        // Opened under the old table, where COM1 is the link. After the refresh COM1 names
        // /dev/null and the link has moved to COM2, so the open port and the table disagree on
        // purpose.
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
        qputenv("TQ38_PORTS", QByteArray("/dev/null:") + QByteArray::fromStdString(link));
        layer->refresh();
        if (had) qputenv("TQ38_PORTS", saved);
        else qunsetenv("TQ38_PORTS");
        QCOMPARE(layer->deviceName(1), std::string("/dev/null"));
        QCOMPARE(layer->deviceName(2), link);
        // COM1 stays open on the device it was opened on.
        const std::uint8_t byte = 0x5A;
        QCOMPARE(layer->sio_write(1, &byte, 1), 1);
        QCOMPARE(pty->receive(1), QByteArray("\x5A"));
        QCOMPARE(layer->sio_open(2), int(SIO_BUSY));   // same device, held by COM1
        // Closing ends the tie to the old device. From here COM1 is looked up in the new table,
        // and the pseudo-terminal is free for COM2.
        QCOMPARE(layer->sio_close(1), int(SIO_OK));
        QCOMPARE(layer->sio_open(1), int(SIO_NODEVICE));   // /dev/null is no serial device
        QCOMPARE(layer->sio_open(2), int(SIO_OK));
    }

    void exclusiveOpen() {
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
        // Another layer instance (another program, in effect).
        PosixPortLayer other(PortTable({link}));
        QCOMPARE(other.sio_open(1), int(SIO_BUSY));
        // Two numbers of one layer naming the same device.
        PosixPortLayer twice(PortTable({pty->slave, link}));
        QCOMPARE(twice.sio_open(2), int(SIO_BUSY));
        QCOMPARE(layer->sio_close(1), int(SIO_OK));
        // Released by close: the other one gets it now.
        QCOMPARE(other.sio_open(1), int(SIO_OK));
        QCOMPARE(other.sio_close(1), int(SIO_OK));
    }

    void lockHeldElsewhere() {
        const int fd = ::open(pty->slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // A flock lock belongs to the open file description, not to the process, so this separate
        // open() conflicts with the layer's own even inside one program. Closing fd drops the
        // lock.
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        QCOMPARE(layer->sio_open(1), int(SIO_BUSY));
        ::close(fd);
        // The refused attempt must leave nothing behind that would block this one.
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
    }

    void permissionDenied() {
        QCOMPARE(::chmod(pty->slave.c_str(), 0), 0);
        // Root passes permission checks whatever the mode bits say, so as root the open has to be
        // tried under another user to see SIO_ACCESS.
        if (::geteuid() != 0) {
            QCOMPARE(layer->sio_open(1), int(SIO_ACCESS));
            return;
        }
        PosixPortLayer& io = *layer;
        const int r = runAsNobody([&io] {
            const int rc = io.sio_open(1);
            // Packs the outcome into one number: 0 for the expected code, otherwise 10 - rc, so
            // that a code of -3 would come back as 13 and can be read from the failed compare.
            // Negative results are kept for the case where privileges could not be dropped.
            return rc == SIO_ACCESS ? 0 : 10 - rc;
        });
        if (r < 0) QSKIP("running as root and cannot drop privileges");
        QCOMPARE(r, 0);
    }

    // A program killed while it holds the port leaves nothing set on the
    // device: the next program opens it at once, while the far end (the
    // simulator on the master) stays as it was. An exclusive-use flag
    // (TIOCEXCL) would outlive the holder on a pseudo-terminal until the
    // master closes; root is exempt from it, so then the next program runs
    // as nobody.
    void killedHolderLeavesPortFree() {
        // Lets any user open the device, so that a refusal when running as nobody would come from
        // a leftover of the killed holder and not from the mode bits.
        QCOMPARE(::chmod(pty->slave.c_str(), 0666), 0);
        // The device's own path, not the link: QTemporaryDir makes its directory accessible to the
        // owner only, so nobody could not follow a link inside it.
        const std::string dev = pty->slave;
        // The child reports through this pipe once its open has finished; killing it earlier would
        // test nothing.
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t holder = ::fork();
        QVERIFY(holder >= 0);
        if (holder == 0) {
            ::close(ready[0]);
            PosixPortLayer io(PortTable({dev}));
            const char ok = io.sio_open(1) == SIO_OK ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            // pause() returns after a handled signal, hence the loop. The child must not fall
            // through into the rest of the test and run it a second time.
            for (;;) ::pause();   // holds the port until killed
        }
        ::close(ready[1]);
        char opened = 0;
        // Blocks until the child has written its byte. The parent's write end is closed
        // beforehand, so a child that dies early gives end of file (got is 0) instead of a wait
        // without end.
        const ssize_t got = ::read(ready[0], &opened, 1);
        ::close(ready[0]);
        // The child is killed and reaped before got and opened are checked, since a failed check
        // would return and leave it running with the port held.
        QCOMPARE(::kill(holder, SIGKILL), 0);
        int status = 0;
        // Waiting matters for the result too: once the child is reaped, the kernel has closed its
        // descriptors, so the next open does not race with its exit.
        QCOMPARE(::waitpid(holder, &status, 0), holder);
        QCOMPARE(got, ssize_t(1));
        QCOMPARE(opened, 'y');

        auto openAgain = [&dev] {
            PosixPortLayer io(PortTable({dev}));
            const int rc = io.sio_open(1);
            return rc == SIO_OK ? 0 : 10 - rc;
        };
        const int r = ::geteuid() == 0 ? runAsNobody(openAgain) : openAgain();
        if (r < 0) QSKIP("running as root and cannot drop privileges");
        QCOMPARE(r, 0);
        // The port opened in openAgain went away with its local layer, so the fixture's layer can
        // take the device as well.
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
    }

    void everyRate_data() {
        QTest::addColumn<int>("code");
        // The code is the index into kSioBaudRates, and the row is named after the rate itself;
        // code 12, for example, is the row "9600".
        for (int c = 0; c < kSioBaudRateCount; ++c)
            QTest::newRow(QByteArray::number(kSioBaudRates[c]).constData()) << c;
    }
    void everyRate() {
        QFETCH(int, code);
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
        QCOMPARE(layer->sio_ioctl(1, code, kSioMode8N1), int(SIO_OK));
        QCOMPARE(layer->sio_getbaud(1), kSioBaudRates[code]);
        int in = 0, out = 0;
        // Asks the device and not the layer, so a rate that was only remembered, or set in one
        // direction, is caught.
        QVERIFY(pty->rates(in, out));
        QCOMPARE(out, kSioBaudRates[code]);
        QCOMPARE(in, kSioBaudRates[code]);
    }

    void rateAfterArbitraryRate() {
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
        // Linux termios has no B constant for 7200, unlike 9600, so this rate cannot be set as an
        // ordinary speed code. Reading and writing back the settings for flow control must not
        // lose it.
        QCOMPARE(layer->sio_ioctl(1, 11, kSioMode8N1), int(SIO_OK));   // 7200
        QCOMPARE(layer->sio_flowctrl(1, 0), int(SIO_OK));              // a later termios write keeps it
        int in = 0, out = 0;
        QVERIFY(pty->rates(in, out));
        QCOMPARE(out, 7200);
        QCOMPARE(in, 7200);
        QCOMPARE(layer->sio_ioctl(1, 12, kSioMode8N1), int(SIO_OK));   // back to 9600, both directions
        QVERIFY(pty->rates(in, out));
        QCOMPARE(out, 9600);
        QCOMPARE(in, 9600);
        QCOMPARE(layer->sio_getbaud(1), 9600);
    }

    // Pairs a mode with the exact c_cflag bits it must give. No parity and one stop bit add no
    // flag. Mark and space parity both need CMSPAR; PARODD on top makes it mark. So 7S2 is CS7,
    // PARENB and CMSPAR for the space parity, and CSTOPB for the second stop bit.
    void framingBits_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<uint>("bits");
        QTest::newRow("8N1") << kSioMode8N1 << uint(CS8);
        QTest::newRow("5N1") << kSioDataBits5 << uint(CS5);
        QTest::newRow("6N1") << kSioDataBits6 << uint(CS6);
        QTest::newRow("7E1") << (kSioDataBits7 | kSioParityEven) << uint(CS7 | PARENB);
        QTest::newRow("8O1") << (kSioDataBits8 | kSioParityOdd) << uint(CS8 | PARENB | PARODD);
        QTest::newRow("8N2") << (kSioDataBits8 | kSioStopBits2) << uint(CS8 | CSTOPB);
        QTest::newRow("8M1") << (kSioDataBits8 | kSioParityMark) << uint(CS8 | PARENB | PARODD | CMSPAR);
        QTest::newRow("7S2") << (kSioDataBits7 | kSioParitySpace | kSioStopBits2)
                             << uint(CS7 | PARENB | CMSPAR | CSTOPB);
    }
    void framingBits() {
        QFETCH(int, mode);
        QFETCH(uint, bits);
        unsigned got = 0;
        // Checks the translation alone, without a device, because a pseudo-terminal does not
        // report all of these bits back.
        QVERIFY(termiosFramingOfMode(mode, got));
        QCOMPARE(uint(got), bits);
    }

    void framingOnPty_data() { framingBits_data(); }
    void framingOnPty() {
        QFETCH(int, mode);
        QFETCH(uint, bits);
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
        QCOMPARE(layer->sio_ioctl(1, 12, mode), int(SIO_OK));
        termios tio{};
        QVERIFY(pty->attrs(tio));
        // A pseudo-terminal keeps the stop and parity-kind bits but always
        // reports 8 data bits and no parity enable.
        const tcflag_t kept = CSTOPB | PARODD | CMSPAR;
        // Both sides are masked, so only bits the pseudo-terminal keeps are compared: for 8O1 the
        // expected CS8, PARENB and PARODD shrink to PARODD.
        QCOMPARE(uint(tio.c_cflag & kept), uint(bits & kept));
        // CLOCAL makes the line ignore carrier detect, and CREAD enables the receiver.
        QVERIFY(tio.c_cflag & CLOCAL);
        QVERIFY(tio.c_cflag & CREAD);
        QVERIFY(!(tio.c_lflag & (ICANON | ECHO | ISIG)));   // raw
        QVERIFY(!(tio.c_iflag & (ICRNL | INLCR | IXON)));
        QVERIFY(!(tio.c_oflag & OPOST));
        // With VMIN and VTIME both 0 a read returns at once with whatever is there, even nothing.
        QCOMPARE(int(tio.c_cc[VMIN]), 0);
        QCOMPARE(int(tio.c_cc[VTIME]), 0);
    }

    void flowControl_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("rtscts");
        QTest::addColumn<bool>("ixon");
        QTest::addColumn<bool>("ixoff");
        QTest::newRow("none") << 0 << false << false << false;
        QTest::newRow("hardware") << kSioFlowHardware << true << false << false;
        QTest::newRow("software") << kSioFlowSoftware << false << true << true;
        QTest::newRow("both") << (kSioFlowHardware | kSioFlowSoftware) << true << true << true;
    }
    void flowControl() {
        QFETCH(int, mode);
        QFETCH(bool, rtscts);
        QFETCH(bool, ixon);
        QFETCH(bool, ixoff);
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
        // Starting with everything on shows that a mode also clears what it does not ask for;
        // otherwise the "none" row could pass without any change being made.
        QCOMPARE(layer->sio_flowctrl(1, kSioFlowHardware | kSioFlowSoftware), int(SIO_OK));   // from everything on ...
        QCOMPARE(layer->sio_flowctrl(1, mode), int(SIO_OK));                                  // ... to the mode asked
        termios tio{};
        QVERIFY(pty->attrs(tio));
        QCOMPARE(bool(tio.c_cflag & CRTSCTS), rtscts);
        QCOMPARE(bool(tio.c_iflag & IXON), ixon);
        QCOMPARE(bool(tio.c_iflag & IXOFF), ixoff);
    }

    void modemLinesOnPty() {
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
        // Covers raising and lowering. Only the return codes are checked, as a pseudo-terminal has
        // no modem lines on which the other end could see the change.
        for (int state : {1, 0, 1}) {
            QCOMPARE(layer->sio_DTR(1, state), int(SIO_OK));
            QCOMPARE(layer->sio_RTS(1, state), int(SIO_OK));
        }
    }

    void writeTimeoutSetting() {
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
        // Starts at a value that is not a valid timeout, so a call that reports success without
        // filling it in is noticed.
        int t = -1;
        QCOMPARE(layer->sio_GetWriteTimeouts(1, t), int(SIO_OK));
        QCOMPARE(t, kSioDefaultWriteTimeoutMs);
        QCOMPARE(layer->sio_SetWriteTimeouts(1, 512), int(SIO_OK));
        QCOMPARE(layer->sio_GetWriteTimeouts(1, t), int(SIO_OK));
        QCOMPARE(t, 512);
        // Each open starts again from the default.
        QCOMPARE(layer->sio_close(1), int(SIO_OK));
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
        QCOMPARE(layer->sio_GetWriteTimeouts(1, t), int(SIO_OK));
        QCOMPARE(t, kSioDefaultWriteTimeoutMs);
    }

    void dataBothWays() {
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
        QCOMPARE(layer->sio_ioctl(1, 12, kSioMode8N1), int(SIO_OK));
        // Every byte value goes through untouched (raw: no CR/LF, XON/XOFF, signals).
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(kAllBytes.constData());
        // The whole write is done before anything is read at the other end, so the 256 bytes have
        // to fit in the terminal's buffer.
        QCOMPARE(layer->sio_write(1, bytes, int(kAllBytes.size())), int(kAllBytes.size()));
        QCOMPARE(pty->receive(int(kAllBytes.size())), kAllBytes);
        QVERIFY(pty->send(kAllBytes));
        QCOMPARE(readUntil(*layer, 1, int(kAllBytes.size())), kAllBytes);
    }

    void pendingInputDiscardedOnOpen() {
        // Bytes reach the slave before the layer opens it ...
        const int watch = ::open(pty->slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(pty->send("stale bytes"));
        bool arrived = false;
        QElapsedTimer t;
        t.start();
        while (!arrived && t.elapsed() < 5000) {
            // poll reports the bytes without taking them. Without this wait they might arrive only
            // after the open and be read as new input. It looks in steps of 20 ms for at most 5
            // seconds.
            pollfd p{watch, POLLIN, 0};
            arrived = ::poll(&p, 1, 20) > 0 && (p.revents & POLLIN);
        }
        QVERIFY(arrived);
        // ... and are gone once it has.
        QCOMPARE(layer->sio_open(1), int(SIO_OK));
        ::close(watch);
        std::uint8_t buf[64];
        QCOMPARE(layer->sio_read(1, buf, sizeof buf), 0);
        QVERIFY(pty->send("NEW"));
        QCOMPARE(readUntil(*layer, 1, 3), QByteArray("NEW"));
        // Nothing may follow "NEW", so no stale byte turns up late either.
        QCOMPARE(layer->sio_read(1, buf, sizeof buf), 0);
    }

    // The second column tells whether the error came from opening a port or from using an open
    // one, which changes the meaning of some errors: EIO is SIO_NODEVICE while opening but
    // SIO_HANGUP afterwards, when a device that was there has gone.
    void errnoMapping_data() {
        QTest::addColumn<int>("err");
        QTest::addColumn<bool>("opening");
        QTest::addColumn<int>("code");
        QTest::newRow("ENOENT") << ENOENT << true << int(SIO_NODEVICE);
        QTest::newRow("ENODEV open") << ENODEV << true << int(SIO_NODEVICE);
        QTest::newRow("ENXIO open") << ENXIO << true << int(SIO_NODEVICE);
        QTest::newRow("EIO open") << EIO << true << int(SIO_NODEVICE);
        QTest::newRow("EISDIR open: a directory") << EISDIR << true << int(SIO_NODEVICE);
        QTest::newRow("EIO while open") << EIO << false << int(SIO_HANGUP);
        QTest::newRow("ENODEV while open") << ENODEV << false << int(SIO_HANGUP);
        QTest::newRow("EACCES") << EACCES << true << int(SIO_ACCESS);
        QTest::newRow("EPERM") << EPERM << true << int(SIO_ACCESS);
        QTest::newRow("EBUSY") << EBUSY << true << int(SIO_BUSY);
        // This is what flock with LOCK_NB reports when someone else holds the lock, hence
        // SIO_BUSY.
        QTest::newRow("EWOULDBLOCK") << EWOULDBLOCK << true << int(SIO_BUSY);
        QTest::newRow("EINVAL") << EINVAL << false << int(SIO_BADPARM);
        QTest::newRow("EBADF") << EBADF << false << int(SIO_NOTOPEN);
        // An error with no closer match ends up as the general SIO_FAIL.
        QTest::newRow("ENOMEM") << ENOMEM << false << int(SIO_FAIL);
        // A connection that went away, as a socket reports it.
        QTest::newRow("ECONNRESET") << ECONNRESET << false << int(SIO_HANGUP);
        QTest::newRow("ECONNABORTED") << ECONNABORTED << false << int(SIO_HANGUP);
        QTest::newRow("ENOTCONN") << ENOTCONN << false << int(SIO_HANGUP);
        QTest::newRow("EHOSTUNREACH") << EHOSTUNREACH << false << int(SIO_HANGUP);
        QTest::newRow("ENETDOWN") << ENETDOWN << false << int(SIO_HANGUP);
        QTest::newRow("EPIPE") << EPIPE << false << int(SIO_HANGUP);
        // Short of memory for a moment: the connection is still there.
        QTest::newRow("ENOBUFS") << ENOBUFS << false << int(SIO_FAIL);
        QTest::newRow("ETIMEDOUT") << ETIMEDOUT << false << int(SIO_TIMEOUT);
    }
    void errnoMapping() {
        QFETCH(int, err);
        QFETCH(bool, opening);
        QFETCH(int, code);
        QCOMPARE(sioErrorFromErrno(err, opening), code);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestPortLayerUnix)
#include "test_portlayer_unix.moc"
