// Ports over the network: the virtual cutter behind Debian's ser2net, raw and RFC 2217, started
// and stopped here on 127.0.0.1 and a free port.
#include "canceltoken.h"
#include "console.h"
#include "cutrun.h"
#include "jobfixture.h"
#include "portlink.h"
#include "ser2net.h"
#include "telnet.h"
#include "testsupport.h"
#include "virtualcutter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <atomic>
#include <functional>
#include <future>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {
ErrorKind openError(const QString& field, const LinkTimeouts& timeouts, QString* reason)
{
    try {
        OpenDevicePort(field, timeouts);
    } catch (const KerflineError& e) {
        *reason = e.failure().systemMessage;
        g_port.close();
        return e.failure().kind;
    }
    g_port.close();
    return ErrorKind::Stopped; // opened: no error
}

// A server on 127.0.0.1 that does what a test scripts, to one client: speak(fd) runs on a
// thread of its own once the client has connected, and the connection closes when it
// returns or when the client goes.
class ScriptedServer {
public:
    explicit ScriptedServer(std::function<void(int fd)> speak)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(m_listen, 1), 0);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this, speak = std::move(speak)] {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            m_client = fd;
            speak(fd);
            ::shutdown(fd, SHUT_RDWR);
        });
    }
    ~ScriptedServer()
    {
        ::shutdown(m_listen, SHUT_RDWR); // ends an accept that never got a client
        if (m_client >= 0)
            ::shutdown(m_client, SHUT_RDWR);
        m_thread.join();
        if (m_client >= 0)
            ::close(m_client);
        ::close(m_listen);
    }
    QString url(const char* scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(m_port);
    }
    // Sends all of bytes; false once the client has gone.
    static bool send(int fd, const QByteArray& bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    // Reads until count bytes came or the client went; what came.
    static QByteArray receive(int fd, qsizetype count)
    {
        QByteArray in;
        char buf[256];
        while (in.size() < count) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, n);
        }
        return in;
    }

private:
    int m_listen = -1;
    std::atomic<int> m_client{-1};
    quint16 m_port = 0;
    std::thread m_thread;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kUnderAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

// What an RFC 2217 server says to agree to the COM port option, binary and no go-ahead.
QByteArray agreeing()
{
    return bytesFromHex("FF FD 2C FF FB 00 FF FD 00 FF FB 03");
}

// The replies to 9600 8N1, with the baud rate's reply as given.
QByteArray lineReplies(const QByteArray& baudReply)
{
    return baudReply + bytesFromHex("FF FA 2C 66 08 FF F0 FF FA 2C 67 01 FF F0 FF FA 2C 68 01 FF F0");
}

LinkTimeouts quickConnect()
{
    LinkTimeouts t = shortTimeouts();
    t.connectMs = 400;
    return t;
}

// A job whose coordinates carry 0xFF bytes, as frames carry them.
QByteArray ffJob()
{
    return JobBytes(3)
        .record(1, {-1, 255})
        .record(2, {0x00FF00FF, -256, 0x7FFFFFFF, -65281})
        .record(0, {0xFFFF, -1})
        .bytes;
}
} // namespace

TEST(NetworkPort, RawSocketCarriesBytesAsTheyAreAndLeavesTheLineToTheServer)
{
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    Ser2Net server(cutter.devicePath(), "tcp", "19200e71");
    RecordingEvents events;
    CancelToken cancel;
    const Outcome console = SendConsoleCommand(kSetOrigin, server.url("socket"), events, events,
                                               cancel, shortTimeouts());
    EXPECT_TRUE(console.acknowledged()) << console.failure.describe().toStdString();
    EXPECT_EQ(cutter.receivedBytes(), bytesFromHex("FE FE FE 68 0C 0C 16"));

    // The line as the server set it, looked at while the connection is open: the server puts
    // back what the device had once the connection closes.
    struct LineWhileOpen : RecordingEvents {
        const VirtualCutter& cutter;
        VirtualCutter::Line line;
        bool seen = false;
        explicit LineWhileOpen(const VirtualCutter& c) : cutter(c) {}
        void replyRead(QByteArrayView b) override
        {
            RecordingEvents::replyRead(b);
            seen = seen || cutter.line(&line);
        }
    };
    JobFiles files;
    LineWhileOpen cut(cutter);
    const Outcome o = CutRun({files.write(QStringLiteral("ff.bin"), ffJob()), server.url("socket"),
                              11.5f, false, shortTimeouts()},
                             cut, cut, cancel)
                          .run();
    ASSERT_TRUE(o.completed()) << o.failure.describe().toStdString();
    EXPECT_EQ(o.counts.unacknowledged(), 0);
    QByteArray sent;
    for (const auto& f : cut.written)
        sent += f;
    EXPECT_TRUE(sent.contains(char(0xFF)));
    EXPECT_EQ(cutter.receivedBytes(), bytesFromHex("FE FE FE 68 0C 0C 16") + sent);
    // The server's settings stand.
    ASSERT_TRUE(cut.seen);
    EXPECT_EQ(cut.line.baud, 19200);
    EXPECT_FALSE(g_port.isOpen());
}

TEST(NetworkPort, Rfc2217SetsTheLineAndEscapesFFBothWays)
{
    // 0xFF ahead of every reply: what comes back must be unescaped too.
    CutterMode mode;
    mode.garbage = bytesFromHex("FF 00");
    VirtualCutter cutter(mode);
    ASSERT_TRUE(cutter.start());
    Ser2Net server(cutter.devicePath(), "telnet(rfc2217),tcp", "19200e71");
    JobFiles files;
    RecordingEvents events;
    CancelToken cancel;
    const Outcome o = CutRun({files.write(QStringLiteral("ff.bin"), ffJob()), server.url("rfc2217"),
                              11.5f, false, shortTimeouts()},
                             events, events, cancel)
                          .run();
    ASSERT_TRUE(o.completed()) << o.failure.describe().toStdString();
    QByteArray sent;
    for (const auto& f : events.written)
        sent += f;
    EXPECT_EQ(cutter.receivedBytes(), sent) << "byte for byte, 0xFF included";
    // The first reply begins at its own first byte: what came before it is dropped.
    ASSERT_FALSE(events.replies.empty());
    EXPECT_EQ(events.replies[0], bytesFromHex("FE FE FE 68 01 00 01 16"));
    EXPECT_TRUE(events.droppedBytes.startsWith(bytesFromHex("FF 00")));
    EXPECT_EQ(events.replies[1], bytesFromHex("FF 00 FE FE FE 68 01 01"));
    VirtualCutter::Line line;
    ASSERT_TRUE(cutter.line(&line));
    EXPECT_EQ(line.baud, 9600);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, 'N');
    EXPECT_EQ(line.stopBits, 1);
}

TEST(NetworkPort, FailuresToConnectGiveThePortMessageWithTheReason)
{
    // A listening socket whose queue is full never completes another connection.
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len);
    const int fullPort = ntohs(addr.sin_port);
    std::vector<int> queued;
    for (int i = 0; i < 2; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        queued.push_back(c);
    }
    // The first fills the queue once it is connected.
    pollfd first{queued[0], POLLOUT, 0};
    ASSERT_EQ(::poll(&first, 1, 2000), 1);

    // A raw server: it never agrees to the COM port option.
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    Ser2Net raw(cutter.devicePath(), "tcp");

    struct Case {
        QString field;
        const char* reason; // the start of it
    };
    const Case cases[] = {
        {QStringLiteral("socket://127.0.0.1:%1").arg(freePort()), "the server refused the connection"},
        {QStringLiteral("socket://127.0.0.1:%1").arg(fullPort), "no connection within 0.4 s"},
        {raw.url("rfc2217"), "the server did not agree to the COM port option within 0.4 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        QString reason;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(openError(c.field, quickConnect(), &reason), ErrorKind::CannotOpenPort);
        EXPECT_TRUE(reason.startsWith(QString::fromLatin1(c.reason))) << reason.toStdString();
        EXPECT_LT(clock.elapsed(), 3000);
        EXPECT_FALSE(g_port.isOpen());
    }
    for (int c : queued)
        ::close(c);
    ::close(full);
}

TEST(NetworkPort, SilenceTimesOutAndAStopEndsTheWait)
{
    CutterMode silent;
    silent.reply = CutterMode::Reply::Silent;
    VirtualCutter cutter(silent);
    ASSERT_TRUE(cutter.start());
    Ser2Net server(cutter.devicePath(), "telnet(rfc2217),tcp");

    // The same time-outs as a local port: 7 bytes at 10 ms a byte plus 150 ms.
    OpenDevicePort(server.url("rfc2217"), shortTimeouts());
    quint8 buf[7];
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(g_port.read(buf, 7), 0);
    EXPECT_GE(clock.elapsed(), 220);
    EXPECT_LT(clock.elapsed(), 2000);
    g_port.close();

    // The real 100 s wait, ended by a stop within a slice.
    CancelToken cancel;
    WaitWatch watch;
    OpenDevicePort(server.url("rfc2217"), {}, &cancel, &watch);
    std::chrono::steady_clock::time_point requestedAt;
    std::thread stopper([&] {
        // The read is waiting, past its first look at the token.
        EXPECT_TRUE(watch.waitFor(2, 10000)) << "the read never waited";
        requestedAt = std::chrono::steady_clock::now();
        cancel.request();
    });
    try {
        g_port.read(buf, 7);
        ADD_FAILURE() << "the read was not stopped";
    } catch (const KerflineError& e) {
        EXPECT_EQ(e.failure().kind, ErrorKind::Stopped);
    }
    const auto lag = std::chrono::steady_clock::now() - requestedAt;
    stopper.join();
    EXPECT_LT(lag, std::chrono::milliseconds(100));
    g_port.close();
}

TEST(NetworkPort, AConnectionThatDropsIsAFailedLine)
{
    CutterMode slow;
    slow.delayMs = 100;
    VirtualCutter cutter(slow);
    ASSERT_TRUE(cutter.start());
    auto server = std::make_unique<Ser2Net>(cutter.devicePath(), "tcp");
    JobBytes job(30);
    for (int i = 0; i < 30; ++i)
        job.record(1, {i, i});
    JobFiles files;
    RecordingEvents events;
    CancelToken cancel;
    std::thread dropper([&] {
        cutter.waitForFrames(3, 10000);
        server->kill();
    });
    const Outcome o = CutRun({files.write(QStringLiteral("j.bin"), job.bytes), server->url("socket"),
                              11.5f, false, shortTimeouts()},
                             events, events, cancel)
                          .run();
    dropper.join();
    EXPECT_EQ(o.status, Outcome::Status::Failed);
    EXPECT_EQ(o.failure.kind, ErrorKind::LineFailed) << o.failure.describe().toStdString();
    EXPECT_GE(o.resumeAt(), 3);
    EXPECT_FALSE(g_port.isOpen());
}

TEST(TelnetClient, AnswersOptionsAndKeepsDataWhole)
{
    TelnetClient t;
    const QByteArray hello = t.greeting();
    EXPECT_EQ(hello, bytesFromHex("FF FB 00 FF FD 00 FF FB 2C"));
    // What ser2net says first, then data with a doubled FF and a reply inside SB.
    QByteArray data, answer;
    t.feed(bytesFromHex("FF FB 03 FF FD 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FD 2C"), data, answer);
    EXPECT_TRUE(t.comPortAgreed());
    EXPECT_EQ(answer, bytesFromHex("FF FD 03 FF FB 03 FF FE 01")) << "go-ahead taken, echo refused";
    answer.clear();
    t.feed(bytesFromHex("41 FF FF 42 FF FA 2C 65 00 00 25 80 FF F0 43 FF F1"), data, answer);
    EXPECT_EQ(data, bytesFromHex("41 FF 42 43"));
    EXPECT_EQ(t.reported(101), 9600);
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_EQ(TelnetClient::escape(bytesFromHex("FF 01 FF")), bytesFromHex("FF FF 01 FF FF"));
    EXPECT_EQ(TelnetClient::comPortCommand(1, 9600), bytesFromHex("FF FA 2C 01 00 00 25 80 FF F0"));
}

TEST(TelnetClient, TakesSequencesSplitAcrossReadsAlike)
{
    // Negotiation, data with doubled FF, and replies inside SB, fed whole and a byte at a time.
    const QByteArray stream = agreeing() + bytesFromHex("41 FF FF 42") +
                              lineReplies(bytesFromHex("FF FA 2C 65 00 00 25 80 FF F0")) +
                              bytesFromHex("FF FF 43");
    TelnetClient whole, split;
    QByteArray wholeData, wholeAnswer, splitData, splitAnswer;
    ASSERT_TRUE(whole.feed(stream, wholeData, wholeAnswer));
    for (char c : stream)
        ASSERT_TRUE(split.feed(QByteArrayView(&c, 1), splitData, splitAnswer));
    EXPECT_EQ(splitData, wholeData);
    EXPECT_EQ(splitAnswer, wholeAnswer);
    EXPECT_EQ(wholeData, bytesFromHex("41 FF 42 FF 43"));
    for (quint8 command : {101, 102, 103, 104})
        EXPECT_EQ(split.reported(command), whole.reported(command));
    EXPECT_EQ(split.reported(101), 9600);
    EXPECT_EQ(split.reported(102), 8);
}

TEST(TelnetClient, RefusesWhatNoServerOfTheProtocolSends)
{
    struct Case {
        const char* name;
        QByteArray stream;
        const char* error; // empty: taken
    };
    const QByteArray huge = bytesFromHex("FF FA 2C 65") + QByteArray(1 << 20, 'x') + bytesFromHex("FF F0");
    const Case cases[] = {
        {"a subnegotiation that never ends", bytesFromHex("FF FA 2C 65") + QByteArray(1 << 20, 'x'),
         "the server sent a subnegotiation longer than 64 bytes"},
        {"a huge one that ends", huge, "the server sent a subnegotiation longer than 64 bytes"},
        {"a baud rate in 9 bytes", bytesFromHex("FF FA 2C 65 01 02 03 04 05 00 00 25 80 FF F0"),
         "the server's reply to COM port command 1 holds 9 bytes, not 4"},
        {"a baud rate in 2 bytes", bytesFromHex("FF FA 2C 65 25 80 FF F0"),
         "the server's reply to COM port command 1 holds 2 bytes, not 4"},
        {"a data size in 2 bytes", bytesFromHex("FF FA 2C 66 00 08 FF F0"),
         "the server's reply to COM port command 2 holds 2 bytes, not 1"},
        {"a stop size in none", bytesFromHex("FF FA 2C 68 FF F0"),
         "the server's reply to COM port command 4 holds 0 bytes, not 1"},
        {"a signature of any length", bytesFromHex("FF FA 2C 64") + QByteArray(40, 's') + bytesFromHex("FF F0"), ""},
        {"an option we refused, briefly", bytesFromHex("FF FA 18 00 41 42 FF F0"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetClient t;
        QByteArray data, answer;
        const bool taken = t.feed(c.stream, data, answer);
        EXPECT_EQ(taken, *c.error == 0);
        EXPECT_EQ(t.error(), QString::fromLatin1(c.error));
        EXPECT_TRUE(data.isEmpty());
        if (!taken) {
            EXPECT_FALSE(t.feed(bytesFromHex("41"), data, answer)) << "nothing more after that";
            EXPECT_TRUE(data.isEmpty());
        }
    }
    // DONT COM-PORT: the server will not do it.
    TelnetClient refused;
    QByteArray data, answer;
    EXPECT_TRUE(refused.feed(bytesFromHex("FF FE 2C"), data, answer));
    EXPECT_TRUE(refused.comPortRefused());
}

TEST(NetworkPort, AServerThatBreaksTheProtocolIsAPortThatWillNotOpen)
{
    struct Case {
        const char* name;
        QByteArray says; // after reading the client's greeting
        const char* reason;
    };
    const Case cases[] = {
        {"endless subnegotiation", agreeing() + bytesFromHex("FF FA 2C 65") + QByteArray(4 << 20, 'x'),
         "the server sent a subnegotiation longer than 64 bytes"},
        {"baud rate in 9 bytes",
         agreeing() + lineReplies(bytesFromHex("FF FA 2C 65 01 02 03 04 05 00 00 25 80 FF F0")),
         "the server's reply to COM port command 1 holds 9 bytes, not 4"},
        {"another baud rate", agreeing() + lineReplies(bytesFromHex("FF FA 2C 65 00 00 4B 00 FF F0")),
         "the server did not set the line to 9600 8N1 (command 1: 19200)"},
        {"DONT COM-PORT", bytesFromHex("FF FE 2C"), "the server does not offer RFC 2217 (the COM port option)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](int fd) {
            ScriptedServer::receive(fd, 9); // the greeting
            ScriptedServer::send(fd, c.says);
            ScriptedServer::receive(fd, 1 << 20); // until the client goes
        });
        QString reason;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(openError(server.url("rfc2217"), quickConnect(), &reason), ErrorKind::CannotOpenPort);
        EXPECT_EQ(reason, QString::fromLatin1(c.reason));
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_FALSE(g_port.isOpen());
    }
}

TEST(NetworkPort, AFloodCostsBoundedTimeAndMemory)
{
    // The server agrees and sets the line, then sends data without end, FF doubled or not.
    for (const char* scheme : {"socket", "rfc2217"}) {
        SCOPED_TRACE(scheme);
        std::atomic<bool> flooding{true};
        ScriptedServer server([&](int fd) {
            if (QByteArrayView(scheme) == "rfc2217") {
                ScriptedServer::receive(fd, 9);
                ScriptedServer::send(fd, agreeing());
                ScriptedServer::receive(fd, 3 * 6 + 10);
                ScriptedServer::send(fd, lineReplies(bytesFromHex("FF FA 2C 65 00 00 25 80 FF F0")));
            }
            const QByteArray block(64 * 1024, '\x41');
            while (flooding && ScriptedServer::send(fd, block)) {
            }
        });
        JobFiles files;
        QFile demo(QStringLiteral(KERFLINE_DEMO_JOB));
        ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
        const QString job = files.write(QStringLiteral("demo.bin"), demo.readAll());
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        RecordingEvents events;
        CancelToken cancel;
        QElapsedTimer clock;
        clock.start();
        const Outcome o = CutRun({job, server.url(scheme), 1.0f, false, shortTimeouts()}, events,
                                 events, cancel).run();
        const qint64 took = clock.elapsed();
        flooding = false;
        ::getrusage(RUSAGE_SELF, &after);
        EXPECT_TRUE(o.completed()) << o.failure.describe().toStdString();
        EXPECT_EQ(o.counts.sent, 14);
        EXPECT_EQ(o.counts.unacknowledged(), 14) << "a flood of A's acknowledges nothing";
        EXPECT_LT(took, 3000);
        // AddressSanitizer holds freed memory in quarantine: there the peak tells nothing.
        if (!kUnderAddressSanitizer) {
            EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kB more at the peak";
        }
    }
}

// Nor is what it says after the connection has settled and before the command's first frame.
TEST(NetworkPort, WhatComesBeforeTheFirstFrameIsNoReply)
{
    std::promise<void> opened, greeted;
    ScriptedServer server([&, open = opened.get_future().share()](int fd) {
        open.wait();
        ScriptedServer::send(fd, bytesFromHex("FE FE FE 68 0C 00 16"));
        greeted.set_value();
        ScriptedServer::receive(fd, 1 << 20); // silent from then on
    });
    OpenDevicePort(server.url("socket"), shortTimeouts());
    opened.set_value();
    // On the loopback the bytes wait at this end once the server has sent them.
    greeted.get_future().wait();
    g_port.write(bytesFromHex("FE FE FE 68 0C 0C 16"));
    quint8 reply[7];
    EXPECT_EQ(g_port.read(reply, 7), 0) << "bytes from before the frame were taken for its reply";
    g_port.close();
}

TEST(NetworkPort, WhatARawServerSaysOnConnectingIsNoReply)
{
    // An acknowledgement of Set Origin, sent before the command's frame.
    ScriptedServer server([](int fd) {
        ScriptedServer::send(fd, bytesFromHex("FE FE FE 68 0C 00 16"));
        ScriptedServer::receive(fd, 1 << 20); // silent from then on
    });
    RecordingEvents events;
    CancelToken cancel;
    const Outcome o = SendConsoleCommand(kSetOrigin, server.url("socket"), events, events, cancel,
                                         shortTimeouts());
    EXPECT_TRUE(o.completed());
    EXPECT_FALSE(o.acknowledged());
    EXPECT_EQ(o.counts.unacknowledged(), 1);
}
