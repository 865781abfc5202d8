#include "canceltoken.h"
#include "failure.h"
#include "seriallink.h"
#include "testsupport.h"
#include "virtualcutter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <gtest/gtest.h>
#include <future>
#include <thread>

namespace {
PortTarget targetFor(const QString& device)
{
    return resolvePortName(device);
}

ErrorKind errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const KerflineError& e) {
        return e.failure().kind;
    }
    ADD_FAILURE() << "no error raised";
    return ErrorKind::Stopped;
}
} // namespace

TEST(SerialLink, ReadReturnsAsSoonAsAllBytesCame)
{
    RawPty pty;
    SerialLink link;
    link.open(targetFor(pty.path()));
    pty.send(bytesFromHex("01 02 03 04 05 06 07"));
    quint8 buf[7] = {};
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(link.read(buf, 7), 7);
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buf), 7), bytesFromHex("01 02 03 04 05 06 07"));
}

TEST(SerialLink, LineIsRawBothWays)
{
    // CR, LF, XON, XOFF and DEL must pass untouched in both directions.
    const QByteArray special = bytesFromHex("0D 0A 11 13 7F 03 1A 00 FF");
    RawPty pty;
    SerialLink link;
    link.open(targetFor(pty.path()));
    link.write(special);
    EXPECT_EQ(pty.receive(1000), special);
    pty.send(special);
    quint8 buf[9] = {};
    ASSERT_EQ(link.read(buf, 9), 9);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buf), 9), special);
}

TEST(SerialLink, ReadEndsAfterTheGapOnceBytesCame)
{
    RawPty pty;
    SerialLink link;
    link.open(targetFor(pty.path())); // the real 100 ms gap, the real 100 s total
    std::promise<void> readEnded;
    std::thread late([&, ended = readEnded.get_future()] {
        pty.send(bytesFromHex("AA BB CC"));
        // The fourth byte comes once the read has ended, or once it has plainly waited on
        // past the gap: then the read takes it, and says so.
        ended.wait_for(std::chrono::seconds(5));
        pty.send(bytesFromHex("DD"));
    });
    quint8 buf[8] = {0, 0, 0, 0x55, 0x55, 0x55, 0x55, 0x55};
    QElapsedTimer t;
    t.start();
    const qint64 got = link.read(buf, 8);
    const qint64 elapsed = t.elapsed();
    readEnded.set_value();
    late.join();
    EXPECT_EQ(got, 3) << "the read waited past the gap for more";
    EXPECT_GE(elapsed, 100);
    EXPECT_EQ(buf[2], 0xCC);
    EXPECT_EQ(buf[3], 0x55) << "bytes that did not come leave the buffer untouched";
}

TEST(SerialLink, ReadEndsAtTheTotalTimeOutWhenNothingComes)
{
    RawPty pty;
    SerialLink link;
    LinkTimeouts timeouts;
    timeouts.readPerByteMs = 20;
    timeouts.readConstantMs = 200; // 5 bytes: 300 ms in all
    link.open(targetFor(pty.path()), timeouts);
    quint8 buf[5] = {};
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(link.read(buf, 5), 0);
    EXPECT_GE(t.elapsed(), 300);
    EXPECT_LT(t.elapsed(), 2000);
}

TEST(SerialLink, CancelEndsAPendingReadQuickly)
{
    RawPty pty;
    SerialLink link;
    CancelToken cancel;
    WaitWatch watch;
    link.open(targetFor(pty.path()), {}, &cancel, &watch);
    std::chrono::steady_clock::time_point requestedAt;
    std::thread stopper([&] {
        // The read has looked at the token and gone back to waiting: a stop now finds it
        // waiting, not on its way in.
        EXPECT_TRUE(watch.waitFor(2, 10000)) << "the read never waited";
        requestedAt = std::chrono::steady_clock::now();
        cancel.request();
    });
    quint8 buf[7];
    EXPECT_EQ(errorOf([&] { link.read(buf, 7); }), ErrorKind::Stopped);
    const auto lag = std::chrono::steady_clock::now() - requestedAt;
    stopper.join();
    EXPECT_LT(lag, std::chrono::milliseconds(100));
}

TEST(SerialLink, BusyPortCannotBeOpenedTwice)
{
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    SerialLink first;
    first.open(targetFor(cutter.devicePath()));
    SerialLink second;
    try {
        second.open(targetFor(cutter.devicePath()));
        ADD_FAILURE() << "opened a port in use";
    } catch (const KerflineError& e) {
        EXPECT_EQ(e.failure().kind, ErrorKind::CannotOpenPort);
        EXPECT_EQ(e.failure().systemMessage, QStringLiteral("another program is using it"));
    }
    first.close();
    second.open(targetFor(cutter.devicePath())); // free again once closed
    EXPECT_TRUE(second.isOpen());
}

TEST(SerialLink, MissingDeviceAndRegularFileDoNotOpen)
{
    SerialLink link;
    struct Case {
        const char* field;
        const char* reason;
    };
    const Case cases[] = {
        {"/dev/kerfline-no-such-port", "no such device"},
        {"/dev/null", "not a serial port"},
        {"ttyUSB0", "it names no port"},
    };
    for (const auto& c : cases) {
        try {
            link.open(targetFor(QString::fromLatin1(c.field)));
            ADD_FAILURE() << "opened " << c.field;
        } catch (const KerflineError& e) {
            EXPECT_EQ(e.failure().kind, ErrorKind::CannotOpenPort);
            EXPECT_EQ(e.failure().name, targetFor(QString::fromLatin1(c.field)).display());
            EXPECT_EQ(e.failure().systemMessage, QString::fromLatin1(c.reason)) << c.field;
        }
        EXPECT_FALSE(link.isOpen());
    }
}

TEST(SerialLink, HangUpMidReadFailsTheLineAndClosesThePort)
{
    CutterMode mode;
    mode.hangUpAfter = 0;
    VirtualCutter cutter(mode);
    ASSERT_TRUE(cutter.start());
    SerialLink link;
    link.open(targetFor(cutter.devicePath()));
    link.write(bytesFromHex("FE FE FE 68 0C 0C 16"));
    quint8 buf[7];
    QElapsedTimer t;
    t.start();
    try {
        link.read(buf, 7);
        FAIL() << "a hang-up went unnoticed";
    } catch (const KerflineError& e) {
        EXPECT_EQ(e.failure().kind, ErrorKind::LineFailed);
        EXPECT_TRUE(e.failure().name.contains(cutter.devicePath()));
        EXPECT_FALSE(e.failure().systemMessage.isEmpty());
    }
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(link.isOpen());
    VirtualCutter next;
    ASSERT_TRUE(next.start());
    link.open(targetFor(next.devicePath()));
    EXPECT_TRUE(link.isOpen());
}

TEST(SerialLink, HardwareFlowControlStaysAsItWas)
{
    for (bool flow : {true, false}) {
        SCOPED_TRACE(flow);
        VirtualCutter cutter;
        ASSERT_TRUE(cutter.start());
        ASSERT_TRUE(cutter.setHardwareFlow(flow));
        SerialLink link;
        link.open(targetFor(cutter.devicePath()));
        VirtualCutter::Line line;
        ASSERT_TRUE(cutter.line(&line));
        EXPECT_EQ(line.hardwareFlow, flow);
        EXPECT_EQ(line.baud, 9600);
        EXPECT_EQ(line.dataBits, 8);
        EXPECT_EQ(line.parity, 'N');
        EXPECT_EQ(line.stopBits, 1);
        // And still so once a frame has gone out and its reply come, with the port open: after
        // it closes, the driver puts back what it had anyway, and proves nothing.
        link.write(bytesFromHex("FE FE FE 68 0C 0C 16"));
        quint8 reply[7];
        ASSERT_EQ(link.read(reply, 7), 7);
        ASSERT_TRUE(cutter.line(&line));
        EXPECT_EQ(line.hardwareFlow, flow) << "during the command too";
        EXPECT_EQ(line.baud, 9600);
        link.close();
    }
}

TEST(SerialLink, PermissionHintNamesTheGroupOnlyWhenItMayUseTheDevice)
{
    // Devices of a known owner, group and mode: the group is worth joining only when it may
    // read and write.
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: cannot give a device to root and dialout";
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    VirtualCutter fixture;
    ASSERT_TRUE(fixture.start());
    const QByteArray path = QFile::encodeName(fixture.devicePath());
    ASSERT_EQ(::chown(path.constData(), 0, dialout->gr_gid), 0);
    struct Case {
        mode_t mode;
        const char* says;
    };
    const Case cases[] = {
        {0660, "The device belongs to the group dialout: add your user to it "
               "(sudo usermod -aG dialout $USER) and log in again."},
        {0600, "Only its owner root may read and write the device (mode 0600): ask whoever "
               "looks after this machine for access."},
        {0640, "Only its owner root may read and write the device (mode 0640): ask whoever "
               "looks after this machine for access."},
        {0620, "Only its owner root may read and write the device (mode 0620): ask whoever "
               "looks after this machine for access."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        EXPECT_EQ(permissionHint(fixture.devicePath()), QString::fromLatin1(c.says));
    }
}

TEST(SerialLink, PermissionDeniedNamesTheGroupToJoin)
{
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    const QByteArray device = QFile::encodeName(cutter.devicePath());

    // The real refusal needs a user without the rights: as root, give the device to dialout,
    // as serial ports are, and try it from the CLI as nobody.
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: cannot try the port as another user";
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    const group* dialout = ::getgrnam("dialout");
    ASSERT_FALSE(runuser.isEmpty());
    ASSERT_NE(dialout, nullptr);
    ASSERT_EQ(::chown(device.constData(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(device.constData(), 0660), 0);
    // nobody may not reach the build (a clone under root's home, or any 0700 folder): the
    // program is copied where anyone may run it.
    QTemporaryDir open;
    ASSERT_TRUE(open.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0755), 0);
    const QString cli = open.filePath(QStringLiteral("kerfline-cli"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KERFLINE_CLI), cli));
    ASSERT_EQ(::chmod(QFile::encodeName(cli).constData(), 0755), 0);
    QProcess p;
    p.start(runuser, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                      cli, QStringLiteral("console"),
                      QStringLiteral("set-origin"), QStringLiteral("--port"), cutter.devicePath(),
                      QStringLiteral("--quiet")});
    ASSERT_TRUE(p.waitForFinished(20000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Cannot open the port %1: permission denied").arg(cutter.devicePath())))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("belongs to the group dialout: add your user to it "
                                            "(sudo usermod -aG dialout $USER)")))
        << err.toStdString();
}

// Where a read begins: the bytes that cannot begin the preamble are dropped, at most as many
// as the read wants; past them a babbling line's bytes are taken as they come.
TEST(ReadStart, DropsWhatCannotBeginThePreambleUpToItsLimit)
{
    const QByteArray preamble = QByteArray::fromHex("FEFEFE68");
    const struct {
        const char* name;
        QByteArray in;
        qint64 kept;
    } cases[] = {
        {"the preamble first", preamble + QByteArray::fromHex("0102"), 6},
        {"junk, then the preamble", QByteArray::fromHex("0011") + preamble, 4},
        {"more junk than the limit", QByteArray(10, '\x11') + preamble, 6},
        {"the preamble's beginning last", QByteArray::fromHex("11FEFE"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray dropped;
        ReadStart start(preamble, 8, &dropped);
        QByteArray buffer = c.in;
        const qint64 kept = start.keep(reinterpret_cast<quint8*>(buffer.data()), buffer.size());
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(dropped, c.in.left(c.in.size() - kept));
        EXPECT_EQ(buffer.left(kept), c.in.right(kept));
    }
    // Once found, the rest of the read is the reply's, whatever its bytes.
    QByteArray dropped;
    ReadStart start(preamble, 8, &dropped);
    QByteArray first = QByteArray::fromHex("11") + preamble, rest = QByteArray::fromHex("0011");
    start.keep(reinterpret_cast<quint8*>(first.data()), first.size());
    EXPECT_EQ(start.keep(reinterpret_cast<quint8*>(rest.data()), rest.size()), 2);
    EXPECT_EQ(dropped, QByteArray::fromHex("11"));
}
