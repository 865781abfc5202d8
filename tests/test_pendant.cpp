// The pendant over HTTP, as a browser or a hostile peer meets it, against a run on the
// virtual cutter.
#include "access.h"
#include "canceltoken.h"
#include "cutrun.h"
#include "gate.h"
#include "crowd.h"
#include "httpclient.h"
#include "jobfixture.h"
#include "pendant.h"
#include "runsession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include "runmodel.h"
#include "testsupport.h"
#include "virtualcutter.h"
#include "ownhome.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <atomic>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {
constexpr const char* kCode = "7305912844620917";

QHostAddress loopback(int last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
}

TEST(PendantListen, AddressAndPortAsGiven)
{
    const struct {
        const char* text;
        const char* address; // nullptr: refused; "any": every address, IPv4 and IPv6
        int port;
    } cases[] = {
        {"8080", "127.0.0.1", 8080},         {"0", "127.0.0.1", 0},
        {"0.0.0.0:80", "0.0.0.0", 80},       {"192.168.1.20:8765", "192.168.1.20", 8765},
        {"[::1]:8080", "::1", 8080},         {"[::]:1", "any", 1},
        {"1.2.3:80", nullptr, 0},            {"cutter.local:80", nullptr, 0},
        {"::1:80", nullptr, 0},              {"70000", nullptr, 0},
        {"", nullptr, 0},                    {"[::1]8080", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},          {"-1", nullptr, 0},
    };
    for (const auto& c : cases) {
        PendantOptions o;
        QString error;
        const bool ok = PendantOptions::parseListen(QString::fromLatin1(c.text), &o, &error);
        EXPECT_EQ(ok, c.address != nullptr) << c.text << ": " << error.toStdString();
        if (ok && c.address) {
            const QHostAddress expected = qstrcmp(c.address, "any") == 0
                                              ? QHostAddress(QHostAddress::Any)
                                              : QHostAddress(QString::fromLatin1(c.address));
            EXPECT_TRUE(o.address.isEqual(expected, QHostAddress::StrictConversion))
                << c.text << " gave " << o.address.toString().toStdString();
            EXPECT_EQ(o.port, c.port) << c.text;
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.text;
        }
    }
}

TEST(PendantAccess, ShopCodesMustBeAsHardToGuessAsTheOwnOnes)
{
    EXPECT_EQ(PendantAccess::grouped(QStringLiteral("1234567890123456")),
              QStringLiteral("1234 5678 9012 3456"));
    // The pendant's own: sixteen random digits, never one a shop's would be refused for.
    const QString own = PendantAccess::randomCode();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{16}$")).match(own).hasMatch()) << own.toStdString();
    EXPECT_NE(own, PendantAccess::randomCode());
    for (int i = 0; i < 200; ++i) {
        const QString code = PendantAccess::randomCode();
        ASSERT_TRUE(PendantOptions::codeProblem(code).isEmpty()) << code.toStdString();
    }
    const struct {
        const char* code;
        bool enough;
    } cases[] = {
        {"7305 9128-4462 0917", true},  {"730591284462091", false},     // fifteen digits
        {"135790", false},              {"111111111111111111111111", false}, // long, one digit
        {"0123456789012345", false},    {"1234512345123451", false},    // a sequence, a repeat
        {"aaaaaaaaaaaaaaaaaaaaaaaabcde", false},                        // a run, a sequence
        {"2468135797531864", false},    {"9876 5432 1098 7654", false}, // steps of two; down
        {"1212121212121212", false},    {"7305730573057305", false},    // repeats
        {"97305730573057305", false},                                   // a repeat after a digit
        {"7305912844620931111", true},                                  // a run of four, priced as one
        {"730591284462091711117", true},                                // a run among enough
        {"correcthorse", true},         {"correcthors", false},
        {"Tr0ub4dor", true},            {"Tr0ub4do", false},
    };
    for (const auto& c : cases) {
        const QString problem = PendantOptions::codeProblem(QString::fromLatin1(c.code));
        EXPECT_EQ(problem.isEmpty(), c.enough) << c.code << " " << PendantAccess::strengthBits(QString::fromLatin1(c.code));
        if (!c.enough) {
            EXPECT_TRUE(problem.contains(QStringLiteral("16 digits"))) << problem.toStdString();
        }
    }
}

TEST(PendantAccess, ASessionNeedsItsCookieAndItsToken)
{
    PendantAccess access(QStringLiteral("7305 9128 4462 0917"));
    access.setCookieName("kerfline-8080");
    EXPECT_FALSE(access.login(u"7305912844620918"));
    EXPECT_FALSE(access.login(u""));
    const auto first = access.login(u" 7305-9128-4462-0917 ");
    ASSERT_TRUE(first);
    const QByteArray cookie = "a=b; kerfline-8080=" + first->id;
    const struct {
        QByteArray cookie;
        QByteArray token;
        bool holds;
    } cases[] = {
        {cookie, first->token, true},
        {cookie, {}, false},                                  // a cookie another server was sent
        {{}, first->token, false},
        {cookie, first->id, false},
        {"kerfline-session=" + first->id, first->token, false}, // another pendant's name
        {"kerfline-8080=" + first->id + "x", first->token, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(access.session(c.cookie, c.token) != nullptr, c.holds) << c.cookie.toStdString();

    // Sessions beyond the limit push out the one idle longest, and say which; never one in use.
    const auto watching = access.login(u"7305912844620917");
    ASSERT_TRUE(watching);
    const auto inUse = [&](const QByteArray& id) { return id == watching->id; };
    QByteArray pushedOut;
    for (int i = 0; i < PendantAccess::kMaxSessions - 1; ++i)
        ASSERT_TRUE(access.login(u"7305912844620917", {}, &pushedOut, inUse));
    EXPECT_EQ(pushedOut, first->id);
    EXPECT_EQ(access.session(cookie, first->token), nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(access.login(u"7305912844620917", {}, &pushedOut, inUse));
    EXPECT_NE(pushedOut, watching->id);
    EXPECT_TRUE(access.holds(watching->id));
    EXPECT_FALSE(access.login(u"7305912844620917", {}, &pushedOut, [](const QByteArray&) { return true; }))
        << "every session in use, and one pushed out anyway";
}

TEST(PendantAccess, OnlyTheNamesItListensBy)
{
    const HostNames loopbackV4(QHostAddress(QHostAddress::LocalHost), 8080);
    const HostNames loopbackV6(QHostAddress(QHostAddress::LocalHostIPv6), 8080);
    const HostNames onPort80(QHostAddress(QHostAddress::LocalHost), 80);
    const HostNames lan(QHostAddress(QStringLiteral("192.168.1.20")), 8080);
    const HostNames everyV4(QHostAddress(QHostAddress::AnyIPv4), 8080); // the machine's own IPv4 addresses
    const struct {
        const HostNames* names;
        const char* host;
        bool allowed;
    } cases[] = {
        {&loopbackV4, "127.0.0.1:8080", true},  {&loopbackV4, "localhost:8080", true},
        {&loopbackV4, "LocalHost:8080", true},  {&loopbackV4, "evil.example:8080", false},
        {&loopbackV4, "127.0.0.1:8081", false}, {&loopbackV4, "127.0.0.1", false},
        {&loopbackV4, "", false},               {&loopbackV4, "127.0.0.1:8080.evil", false},
        {&loopbackV4, "[::1]:8080", false},     {&loopbackV6, "[::1]:8080", true},
        {&loopbackV6, "localhost:8080", true},  {&loopbackV6, "::1:8080", false},
        {&onPort80, "127.0.0.1", true},         {&onPort80, "localhost", true},
        {&lan, "192.168.1.20:8080", true},      {&lan, "localhost:8080", false},
        {&lan, "127.0.0.1:8080", false},
        {&everyV4, "127.0.0.1:8080", true},     {&everyV4, "[::1]:8080", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.names->allows(c.host), c.allowed) << c.host;
}

TEST(PendantAccess, WrongCodesWaitLongerAndLongerFromOneAddress)
{
    LoginThrottle throttle;
    const QHostAddress guesser = loopback(2);
    QList<qint64> delays;
    for (int i = 0; i < 12; ++i)
        delays << throttle.wrong(guesser);
    EXPECT_EQ(delays, (QList<qint64>{1000, 1000, 1000, 2000, 4000, 8000, 16000, 30000, 30000,
                                      30000, 30000, 30000}));
    EXPECT_EQ(throttle.wrong(loopback(3)), 1000) << "another address held back";
    // The same IPv6 network is one guesser.
    const QHostAddress a(QStringLiteral("2001:db8::1")), b(QStringLiteral("2001:db8::2:1"));
    for (int i = 0; i < 4; ++i)
        throttle.wrong(a);
    EXPECT_EQ(throttle.wrong(b), 4000);
    EXPECT_EQ(throttle.wrong(QHostAddress(QStringLiteral("2001:db8:0:1::1"))), 1000);
}

// A full table of guessers forgets the one quiet longest to make room, and no other.
TEST(PendantAccess, AFullThrottleForgetsOnlyTheQuietest)
{
    qint64 now = 0;
    LoginThrottle throttle([&now] { return now; });
    const auto address = [](int i) { return QHostAddress(quint32(0x0A000000 + i)); };
    const int last = LoginThrottle::kMaxAddresses - 1;
    for (int i = 0; i <= last; ++i) {
        now = i;
        for (int k = 0; k < (i == 0 || i == last ? 3 : 1); ++k)
            throttle.wrong(address(i));
    }
    now = last + 1;
    EXPECT_EQ(throttle.wrong(address(last + 1)), 1000) << "a newcomer, with the table full";
    EXPECT_EQ(throttle.wrong(address(last)), 2000) << "the latest guesser kept its count";
    EXPECT_EQ(throttle.wrong(address(0)), 1000) << "the quietest was forgotten";
}

// The gate counts so many addresses' connections at once: beyond, the one that arrived least
// lately is forgotten, never the one connecting now, and each count halves in its half-life.
TEST(PendantGate, CountsTheAddressesThatArriveAndForgetsTheQuietest)
{
    PendantLimits limits;
    limits.countedAddresses = 2;
    ConnectionGate gate(limits, nullptr);
    qint64 now = 0;
    gate.setClock([&now] { return now; });
    for (int i = 0; i < 3; ++i)
        gate.arrivals("quiet", true);
    now = 10;
    gate.arrivals("busy", true);
    EXPECT_EQ(gate.arrivals("busy", true), 2.0) << "the table is not full yet";
    now = 20;
    EXPECT_EQ(gate.arrivals("new", true), 1.0);
    EXPECT_NEAR(gate.arrivals("busy"), 2.0, 0.01) << "the latest kept";
    EXPECT_EQ(gate.arrivals("quiet"), 0.0) << "the quietest forgotten";
    now += ConnectionGate::kHalfLifeMs;
    EXPECT_NEAR(gate.arrivals("busy"), 1.0, 0.01);
}

// On a clock the test sets: an address quiet for a quarter of an hour starts over, and not a
// millisecond sooner; a session unused past its limit is refused at its next request, before
// any sweep, and each use starts its limit again.
TEST(PendantAccess, WhatIsForgottenGoesAtItsTimeAndNoSooner)
{
    qint64 now = 5'000'000;
    LoginThrottle throttle([&now] { return now; });
    const QHostAddress guesser = loopback(2);
    for (int i = 0; i < 4; ++i)
        throttle.wrong(guesser);
    now += LoginThrottle::kForgetMs;
    EXPECT_EQ(throttle.wrong(guesser), 4000) << "quiet exactly the forget time: still counted";
    now += LoginThrottle::kForgetMs + 1;
    EXPECT_EQ(throttle.wrong(guesser), 1000) << "quiet longer: starts over";

    PendantAccess access(QStringLiteral("1234567890123457"));
    access.setClock([&now] { return now; });
    access.setIdleLimit(60'000);
    const auto s = access.login(u"1234567890123457");
    ASSERT_TRUE(s);
    const QByteArray cookie = access.cookieName() + '=' + s->id;
    now += 60'000;
    EXPECT_TRUE(access.session(cookie, s->token)) << "used at its limit: still valid";
    now += 59'999;
    EXPECT_TRUE(access.session(cookie, s->token)) << "that use started its limit again";
    now += 60'001;
    EXPECT_FALSE(access.session(cookie, s->token)) << "past its limit since that use: refused at once";
    EXPECT_EQ(access.expire(), QList<QByteArray>{s->id});
}

TEST(PendantOptions, TheCodeComesFromAFileTheEnvironmentOrTheCommandLine)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("  from the file  \nsecond line\n");
    f.close();
    QFile empty(dir.filePath(QStringLiteral("empty")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.write("  \nthe code, on the wrong line\n");
    empty.close();
    const struct {
        const char* file;
        const char* environment;
        const char* given;
        const char* code; // nullptr: an error
    } cases[] = {
        {"code", "from the environment", "given", "from the file"},
        {"", "from the environment", "given", "from the environment"},
        {"", "", "given", "given"},
        {"", "", "", ""},
        {"missing", "", "given", nullptr},
        {"empty", "from the environment", "given", nullptr}, // never a random code instead
    };
    for (const auto& c : cases) {
        qputenv("KERFLINE_PENDANT_CODE", c.environment);
        QString code, error;
        const QString path = *c.file ? dir.filePath(QString::fromLatin1(c.file)) : QString();
        const bool ok = PendantOptions::codeFrom(path, QString::fromLatin1(c.given), &code, &error);
        EXPECT_EQ(ok, c.code != nullptr) << c.file;
        if (c.code)
            EXPECT_EQ(code, QString::fromLatin1(c.code));
        else
            EXPECT_TRUE(error.contains(path)) << error.toStdString();
    }
    qunsetenv("KERFLINE_PENDANT_CODE");
}

// Once removeListener() returns, what the listener calls into may go: a call under way is
// waited for, and none comes after.
TEST(RunModel, ARemovedListenerIsNeitherRunningNorCalled)
{
    RunModel board;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    const int id = board.addListener([&] {
        if (calls++ == 0) {
            entered.set_value();
            released.wait();
        }
    });
    std::thread run([&] { board.remaining(5, 10); });
    entered.get_future().wait();
    auto removed = std::async(std::launch::async, [&] { board.removeListener(id); });
    EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "removed while its call was under way";
    release.set_value();
    removed.wait();
    run.join();
    board.remaining(4, 10);
    EXPECT_EQ(calls, 1);
}

// A session as a signed-in page holds it: its cookie, and its token.
struct Session {
    QByteArray cookie; // "Cookie: name=value"
    QByteArray token;
    QList<QByteArray> headers() const { return {cookie, "X-CSRF-Token: " + token}; }
};

Session PendantRunSignIn(quint16 port, const QHostAddress& from = {});

// A cut of a job on the virtual cutter, with a board that a pendant may serve.
class PendantRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cutter = std::make_unique<VirtualCutter>(mode());
        ASSERT_TRUE(m_cutter->start());
        JobBytes job(kRecords);
        for (int i = 0; i < kRecords; ++i)
            job.record(i % 2 ? 2 : 1, i % 2 ? std::initializer_list<qint32>{i, 2 * i, i + 5, 7}
                                             : std::initializer_list<qint32>{i, -i});
        m_job = m_files.write(QStringLiteral("pendant.bin"), job.bytes);
    }
    static CutterMode mode()
    {
        CutterMode m;
        m.delayMs = 15;
        return m;
    }
    void TearDown() override
    {
        m_cancel.request();
        if (m_runner.joinable())
            m_runner.join();
    }
    void serve(const PendantLimits& limits = {})
    {
        PendantOptions options;
        options.code = QString::fromLatin1(kCode);
        options.limits = limits;
        QString error;
        ASSERT_TRUE(m_pendant.start(options, &error)) << error.toStdString();
        m_port = static_cast<quint16>(m_pendant.url().port());
    }
    void startRun()
    {
        RunModel::Command c;
        c.isCut = true;
        c.jobPath = m_job;
        c.port = m_cutter->devicePath();
        m_model.begin(c, [this] { m_cancel.request(); });
        m_runner = std::thread([this] {
            LinkEvents none;
            m_outcome = CutRun({m_job, m_cutter->devicePath(), 1.0f, false, m_timeouts},
                               none, m_silent, m_cancel, &m_model)
                            .run();
            m_model.finish();
        });
    }
    void finishRun()
    {
        m_runner.join();
    }
    // A cutter that answers a few frames, then nothing, and a run that waits on it far longer
    // than any test: only a stop ends the run, however slow the machine.
    void holdTheRunOpen()
    {
        CutterMode held = mode();
        held.silentFrom = 5;
        useCutter(held);
        m_timeouts.readConstantMs = 10 * 60 * 1000;
    }
    // A cutter that takes a quarter second a frame: a run of a quarter minute, still sending
    // while a test stops it.
    void slowTheCutter()
    {
        CutterMode slow = mode();
        slow.delayMs = 250;
        useCutter(slow);
    }
    void useCutter(const CutterMode& m)
    {
        m_cutter = std::make_unique<VirtualCutter>(m);
        ASSERT_TRUE(m_cutter->start());
    }
    // The bytes a run leaves at the cutter with nothing else going on; then a fresh cutter
    // for the run to compare.
    QByteArray quietRunsBytes()
    {
        startRun();
        finishRun();
        EXPECT_EQ(m_outcome.status, Outcome::Status::Completed);
        const QByteArray bytes = m_cutter->receivedBytes();
        m_cutter = std::make_unique<VirtualCutter>(mode());
        EXPECT_TRUE(m_cutter->start());
        return bytes;
    }
    static Session signIn(quint16 port, const QHostAddress& from = {}) { return PendantRunSignIn(port, from); }
    Session signIn() { return signIn(m_port); }
    // The page's WebSocket for the session, connected.
    std::unique_ptr<QWebSocket> openPage(const Session& s)
    {
        auto ws = std::make_unique<QWebSocket>();
        QNetworkRequest r(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live?token=%2")
                                   .arg(m_port)
                                   .arg(QString::fromLatin1(s.token))));
        r.setRawHeader("Cookie", s.cookie.mid(8));
        r.setRawHeader("Origin", "http://127.0.0.1:" + QByteArray::number(m_port));
        QSignalSpy connected(ws.get(), &QWebSocket::connected);
        ws->open(r);
        EXPECT_TRUE(connected.wait(5000)) << ws->errorString().toStdString();
        return ws;
    }
    // The same upgrade on a plain socket, to send what a browser never would; what came after
    // the answer's headers is left in `in`.
    ::testing::AssertionResult openRawPage(QTcpSocket& socket, const Session& s, QByteArray& in)
    {
        if (!connectFrom(socket, m_port))
            return ::testing::AssertionFailure() << "no connection";
        socket.write(upgradeText(m_port, s.cookie.mid(8), s.token));
        while (!in.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
            in += socket.readAll();
        if (!in.startsWith("HTTP/1.1 101"))
            return ::testing::AssertionFailure() << in.toStdString();
        in.remove(0, in.indexOf("\r\n\r\n") + 4);
        return ::testing::AssertionSuccess();
    }

    static constexpr int kRecords = 60;
    JobFiles m_files;
    QString m_job;
    std::unique_ptr<VirtualCutter> m_cutter;
    RunModel m_model;
    Pendant m_pendant{m_model};
    quint16 m_port = 0;
    CancelToken m_cancel;
    SilentBeeper m_silent;
    Outcome m_outcome;
    LinkTimeouts m_timeouts = shortTimeouts();
    std::thread m_runner;
};

Session PendantRunSignIn(quint16 port, const QHostAddress& from)
{
    const Answer a = request(port, "POST", "/api/login", {}, QByteArray("code=") + kCode, from);
    EXPECT_EQ(a.status, 200);
    return {"Cookie: " + a.header("Set-Cookie").split(';').first(),
            a.json().value(QStringLiteral("token")).toString().toLatin1()};
}

TEST_F(PendantRun, NothingButThePageWithoutASession)
{
    serve();
    startRun();
    const Session s = signIn();
    const QList<QByteArray> without[] = {
        {},
        {"Cookie: kerfline-session=forged", "X-CSRF-Token: forged"},
        {s.cookie},                           // the cookie alone, as another server gets it
        {"X-CSRF-Token: " + s.token},         // the token alone
    };
    for (const char* path : {"/api/state", "/api/preview.png", "/api/stop"}) {
        for (const QList<QByteArray>& headers : without) {
            const QByteArray method = qstrcmp(path, "/api/stop") == 0 ? "POST" : "GET";
            const Answer a = request(m_port, method, path, headers);
            EXPECT_EQ(a.status, 401) << path << ' ' << headers.join(", ").toStdString();
            EXPECT_FALSE(a.body.contains("tx ")) << "no state without the code";
        }
    }
    EXPECT_EQ(request(m_port, "GET", "/api/state", s.headers()).status, 200);
    // The token is handed out at sign-in alone, never for a cookie.
    EXPECT_EQ(request(m_port, "GET", "/api/session", {s.cookie}).status, 404);
    const Answer page = request(m_port, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("id=\"codeForm\""));
    EXPECT_EQ(m_model.snapshot().state, RunModel::State::Running) << "the run goes on";
}

TEST_F(PendantRun, EveryAnswerCarriesTheSecurityHeaders)
{
    serve();
    const Session s = signIn();
    const struct {
        const char* method;
        const char* path;
        int status;
        const char* allow;
    } cases[] = {
        {"GET", "/", 200, nullptr},           {"GET", "/pendant.js", 200, nullptr},
        {"GET", "/api/state", 200, nullptr},  {"GET", "/index.html", 404, nullptr},
        {"GET", "/api", 404, nullptr},        {"GET", "/api/", 404, nullptr},
        {"GET", "/../../etc/passwd", 404, nullptr}, {"GET", "/pendant.js/x", 404, nullptr},
        {"GET", "/API/STATE", 404, nullptr},  {"GET", "/api/cut", 404, nullptr},
        {"POST", "/api/start", 404, nullptr}, {"OPTIONS", "/", 405, "GET"},
        {"PUT", "/", 405, "GET"},             {"GET", "/api/stop", 405, "POST"},
        {"POST", "/api/state", 405, "GET"},   {"DELETE", "/api/login", 405, "POST"},
    };
    for (const auto& c : cases) {
        const Answer a = request(m_port, c.method, c.path, s.headers());
        EXPECT_EQ(a.status, c.status) << c.method << ' ' << c.path;
        EXPECT_EQ(a.header("Allow"), QByteArray(c.allow ? c.allow : "")) << c.method << ' ' << c.path;
        EXPECT_EQ(a.header("X-Frame-Options"), QByteArray("DENY")) << c.method << ' ' << c.path;
        EXPECT_EQ(a.header("X-Content-Type-Options"), QByteArray("nosniff")) << c.path;
        EXPECT_TRUE(a.header("Content-Security-Policy").contains("frame-ancestors 'none'")) << c.path;
        EXPECT_EQ(a.header("Cache-Control"), QByteArray("no-store")) << c.path;
    }
}

TEST_F(PendantRun, PageSpeaksChineseUnlessEnglishIsAsked)
{
    for (const bool english : {false, true}) {
        PendantOptions options;
        options.code = QString::fromLatin1(kCode);
        options.english = english;
        QString error;
        ASSERT_TRUE(m_pendant.start(options, &error)) << error.toStdString();
        m_port = static_cast<quint16>(m_pendant.url().port());
        const Answer page = request(m_port, "GET", "/");
        EXPECT_TRUE(page.body.contains(english ? "lang=\"en\"" : "lang=\"zh-CN\""));
        EXPECT_TRUE(page.body.contains(english ? "\"Access code\"" : "\"访问码\""));
        const Answer state = request(m_port, "GET", "/api/state", signIn().headers());
        EXPECT_EQ(state.json().value(QStringLiteral("stateText")).toString(),
                  english ? QStringLiteral("Idle") : QStringLiteral("空闲"));
    }
}

TEST_F(PendantRun, WrongCodesAreSlowedCountedAndOneAtATimeOnAConnection)
{
    serve();
    const Answer wrong = request(m_port, "POST", "/api/login", {}, "code=1357246813572468");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_GE(wrong.ms, 1000);
    EXPECT_TRUE(wrong.header("Set-Cookie").isEmpty());
    EXPECT_EQ(m_pendant.wrongCodes(), 1);

    // A second code on a connection whose wrong one's answer waits is not looked at; the
    // waits of other connections, of the same address, hold back nobody.
    QTcpSocket piped;
    ASSERT_TRUE(connectFrom(piped, m_port, loopback(7)));
    piped.write(requestText(m_port, "POST", "/api/login", {}, "code=1357246813572460") +
                requestText(m_port, "POST", "/api/login", {}, "code=1357246813572461"));
    QByteArray pending;
    EXPECT_EQ(readAnswer(piped, pending).status, 403);
    EXPECT_EQ(readAnswer(piped, pending).status, 429);
    EXPECT_EQ(m_pendant.wrongCodes(), 2);

    // The right one, typed with spaces, is let in at once with a cookie scripts cannot read.
    const Answer right = request(m_port, "POST", "/api/login", {}, "code=7305+9128+4462+0917");
    EXPECT_EQ(right.status, 200);
    EXPECT_LT(right.ms, 1000);
    const QByteArray cookie = right.header("Set-Cookie");
    EXPECT_TRUE(cookie.startsWith("kerfline-" + QByteArray::number(m_port) + '=')) << cookie.toStdString();
    EXPECT_TRUE(cookie.contains("HttpOnly")) << cookie.toStdString();
    EXPECT_TRUE(cookie.contains("SameSite=Strict")) << cookie.toStdString();
    EXPECT_EQ(m_pendant.wrongCodes(), 2);
}

// Whoever shares the operator's address (a router, a proxy, an IPv6 network: one key, see
// LoginThrottle) and keeps wrong codes waiting holds the operator back not at all; the right
// code leaves them waiting as long.
TEST_F(PendantRun, TheRightCodeGetsInBesideWrongOnesFromTheSameAddress)
{
    serve();
    {
        const QHostAddress from = loopback(1);
        std::vector<std::unique_ptr<QTcpSocket>> guessers;
        for (int i = 0; i < 6; ++i) {
            guessers.push_back(std::make_unique<QTcpSocket>());
            ASSERT_TRUE(connectFrom(*guessers.back(), m_port, from));
            guessers.back()->write(requestText(m_port, "POST", "/api/login", {},
                                               "code=135724681357246" + QByteArray::number(i)));
            guessers.back()->flush();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_pendant.wrongCodes() >= 6; }, 5000));
        const Answer right = request(m_port, "POST", "/api/login", {}, QByteArray("code=") + kCode, from);
        EXPECT_EQ(right.status, 200);
        EXPECT_LT(right.ms, 1000);
        // Their answers come, one a connection, after the waits they have earned.
        QList<int> statuses;
        for (auto& g : guessers) {
            QByteArray pending;
            statuses << readAnswer(*g, pending).status;
        }
        EXPECT_EQ(statuses, QList<int>(6, 403));
    }
    // The right code wiped nothing: the address's next wrong one waits as long as before.
    for (int i = 0; i < 3; ++i)
        request(m_port, "POST", "/api/login", {}, "code=1357246813572468", loopback(9));
    request(m_port, "POST", "/api/login", {}, QByteArray("code=") + kCode, loopback(9));
    const Answer after = request(m_port, "POST", "/api/login", {}, "code=1357246813572468", loopback(9));
    EXPECT_EQ(after.status, 403);
    EXPECT_GE(after.ms, 2000);
}

TEST_F(PendantRun, NamesAndSitesNotItsOwnAreRefusedBeforeAnything)
{
    serve();
    const QByteArray port = QByteArray::number(m_port);
    const QList<QByteArray> foreign = {"Host: evil.example:" + port, "Host: evil.example",
                                       "Host: 127.0.0.1:" + QByteArray::number(m_port + 1),
                                       "Host: 127.0.0.1.nip.io:" + port, "Host:"};
    for (const QByteArray& host : foreign) {
        EXPECT_EQ(request(m_port, "GET", "/", {host}).status, 421) << host.toStdString();
        const Answer right = request(m_port, "POST", "/api/login", {host}, QByteArray("code=") + kCode);
        EXPECT_EQ(right.status, 421) << host.toStdString();
        EXPECT_TRUE(right.header("Set-Cookie").isEmpty());
        EXPECT_EQ(request(m_port, "POST", "/api/login", {host}, "code=1111222233334444").status, 421);
    }
    // Another site's page posting codes from the operator's browser.
    const Answer crossSite = request(m_port, "POST", "/api/login", {"Origin: http://evil.example"},
                                     QByteArray("code=") + kCode);
    EXPECT_EQ(crossSite.status, 403);
    EXPECT_TRUE(crossSite.header("Set-Cookie").isEmpty());
    EXPECT_EQ(request(m_port, "POST", "/api/login", {"Origin: http://evil.example"},
                      "code=1111222233334444").status, 403);
    EXPECT_EQ(m_pendant.wrongCodes(), 0) << "a refused request's code was looked at";
    // None of it held the operator back.
    for (const QByteArray& host : {"Host: localhost:" + port, "Host: LOCALHOST:" + port})
        EXPECT_EQ(request(m_port, "POST", "/api/login", {host, "Origin: http://" + host.mid(6)},
                          QByteArray("code=") + kCode).status, 200) << host.toStdString();
}

TEST_F(PendantRun, ACookieAndASessionBelongToOnePendant)
{
    serve();
    RunModel otherBoard;
    Pendant other(otherBoard);
    PendantOptions options;
    options.code = QString::fromLatin1(kCode);
    QString error;
    ASSERT_TRUE(other.start(options, &error)) << error.toStdString();
    const quint16 otherPort = static_cast<quint16>(other.url().port());
    const Session mine = signIn(), theirs = signIn(otherPort);
    EXPECT_NE(mine.cookie.split('=').first(), theirs.cookie.split('=').first());
    // A browser sends both cookies to both: each pendant takes its own.
    const QByteArray both = mine.cookie + "; " + theirs.cookie.mid(8);
    EXPECT_EQ(request(m_port, "GET", "/api/state", {both, "X-CSRF-Token: " + mine.token}).status, 200);
    EXPECT_EQ(request(otherPort, "GET", "/api/state", {both, "X-CSRF-Token: " + theirs.token}).status, 200);
    EXPECT_EQ(request(otherPort, "GET", "/api/state", mine.headers()).status, 401);
    EXPECT_EQ(request(m_port, "POST", "/api/stop", theirs.headers()).status, 401);
}

TEST_F(PendantRun, StopNeedsTheTokenAndAnswersWhenTheRunHasStopped)
{
    slowTheCutter();
    serve();
    startRun();
    ASSERT_TRUE(m_cutter->waitForFrames(3, 5000));
    const Session s = signIn();
    for (const QList<QByteArray>& headers :
         {QList<QByteArray>{s.cookie}, QList<QByteArray>{s.cookie, "X-CSRF-Token: " + s.token + "x"}}) {
        EXPECT_EQ(request(m_port, "POST", "/api/stop", headers).status, 401);
        EXPECT_EQ(m_model.snapshot().state, RunModel::State::Running);
    }
    const Answer stopped = request(m_port, "POST", "/api/stop", s.headers());
    const int framesAtAnswer = m_cutter->frameCount();
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.json().value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
    EXPECT_FALSE(stopped.json().value(QStringLiteral("endReport")).toString().isEmpty());
    finishRun();
    EXPECT_EQ(m_outcome.status, Outcome::Status::Stopped);
    EXPECT_EQ(m_cutter->frameCount(), framesAtAnswer) << "a frame went out after the answer";
    EXPECT_LT(framesAtAnswer, kRecords);

    // Nothing runs now: a stop says so, and nothing a page sends starts a run.
    EXPECT_EQ(request(m_port, "POST", "/api/stop", s.headers()).status, 409);
    EXPECT_EQ(m_cutter->frameCount(), framesAtAnswer);
}

TEST_F(PendantRun, PipelinedAnswersComeInTheOrderAsked)
{
    serve();
    const Session s = signIn();
    QTcpSocket c;
    ASSERT_TRUE(connectFrom(c, m_port));
    // A wrong code's answer waits a second; those after it wait with it.
    c.write(requestText(m_port, "POST", "/api/login", {}, "code=1111222233334444") +
            requestText(m_port, "GET", "/api/state") + requestText(m_port, "GET", "/api/state", s.headers()) +
            requestText(m_port, "GET", "/pendant.css"));
    QByteArray pending;
    QList<int> statuses;
    for (int i = 0; i < 4; ++i)
        statuses << readAnswer(c, pending).status;
    EXPECT_EQ(statuses, (QList<int>{403, 401, 200, 200}));
}

TEST_F(PendantRun, PagesHearTheRunMoveOnAndEnd)
{
    serve();
    const Session s = signIn();
    const auto ws = openPage(s);
    QList<QJsonObject> states;
    QObject::connect(ws.get(), &QWebSocket::textMessageReceived, [&](const QString& t) {
        states << QJsonDocument::fromJson(t.toUtf8()).object();
    });
    startRun();
    QSignalSpy messages(ws.get(), &QWebSocket::textMessageReceived);
    while (states.isEmpty() ||
           states.last().value(QStringLiteral("state")).toString() != QStringLiteral("completed"))
        ASSERT_TRUE(messages.wait(10000)) << "no word of the run's end";
    finishRun();
    QList<qint64> counts;
    for (const QJsonObject& state : states)
        if (counts.isEmpty() || counts.last() != state.value(QStringLiteral("done")).toInteger())
            counts << state.value(QStringLiteral("done")).toInteger();
    EXPECT_GE(counts.size(), 3) << "the count moved during the run";
    EXPECT_EQ(counts.last(), kRecords);
    // The dialog's end box, in one line: its first line, then what was done and how long it took.
    EXPECT_TRUE(states.last().value(QStringLiteral("endReport")).toString().startsWith(
        QStringLiteral("完成！ 已完成记录：60 / 60。用时：")))
        << states.last().value(QStringLiteral("endReport")).toString().toStdString();

    // The picture of the ended run, its token in the query as an image's is: every record
    // done, drawn in the colour of done records.
    const Answer png = request(m_port, "GET", "/api/preview.png?token=" + s.token, {s.cookie});
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.header("Content-Type"), QByteArray("image/png"));
    const QImage picture = QImage::fromData(png.body, "PNG");
    ASSERT_FALSE(picture.isNull());
    int done = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            done += picture.pixel(x, y) == qRgb(0x2C, 0xA0, 0x2C);
    EXPECT_GT(done, 100) << "no record drawn as done";
}

// A run that ends short of a clean completion says so on the page, in the sentence the dialog's
// end box and the CLI's report give.
TEST_F(PendantRun, TheEndReportTellsWhatWentWrong)
{
    CutterMode cutShort = mode(), hangUp = mode();
    cutShort.shortReply = 6; // every reply cut: nothing acknowledged, the run goes on
    hangUp.hangUpAfter = 5;
    const struct {
        CutterMode mode;
        const char* said;
    } cases[] = {
        {cutShort, "完成！ 已完成记录：0 / 60。"},
        {hangUp, ": the device hung up"},
    };
    m_timeouts.readConstantMs = m_timeouts.readIntervalMs = 20; // cut replies end quickly
    for (const auto& c : cases) {
        useCutter(c.mode);
        serve();
        const Session s = signIn();
        startRun();
        finishRun();
        const Answer state = request(m_port, "GET", "/api/state", s.headers());
        ASSERT_EQ(state.status, 200);
        const QString report = state.json().value(QStringLiteral("endReport")).toString();
        EXPECT_EQ(report.count(QString::fromUtf8(c.said)), 1) << report.toStdString();
        EXPECT_FALSE(report.startsWith(QStringLiteral("完成！ 已完成记录：%1 / %1。").arg(kRecords)))
            << "a run with faults reads as clean: " << report.toStdString();
        m_pendant.stop();
    }
}

TEST_F(PendantRun, WebSocketsWithoutTheSessionOrFromAnotherSiteAreRefused)
{
    serve();
    const Session s = signIn();
    const QByteArray own = "http://127.0.0.1:" + QByteArray::number(m_port);
    const struct {
        QByteArray cookie;
        QByteArray token;
        QByteArray origin;
    } cases[] = {
        {{}, s.token, own},                         // no session
        {s.cookie.mid(8), {}, own},                 // the cookie alone
        {s.cookie.mid(8), s.token, "http://evil.example"}, // another site's page
        {s.cookie.mid(8), s.token, {}},             // no page at all
    };
    for (const auto& c : cases) {
        QWebSocket ws;
        QNetworkRequest r(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live?token=%2")
                                   .arg(m_port)
                                   .arg(QString::fromLatin1(c.token))));
        if (!c.cookie.isEmpty())
            r.setRawHeader("Cookie", c.cookie);
        if (!c.origin.isEmpty())
            r.setRawHeader("Origin", c.origin);
        QSignalSpy closed(&ws, &QWebSocket::disconnected);
        QSignalSpy messages(&ws, &QWebSocket::textMessageReceived);
        ws.open(r);
        ASSERT_TRUE(closed.wait(5000)) << c.origin.toStdString();
        EXPECT_EQ(messages.size(), 0) << "state sent to " << c.origin.toStdString();
    }
}

// While the crowd holds, idles, crawls and keeps busy on every place it can get, from one
// address and from many, a signed-in page still stops the run; and a connection that showed
// the session keeps its place, even among a crowd from its own address.
TEST_F(PendantRun, StopGetsThroughACrowd)
{
    holdTheRunOpen();
    serve();
    const Session s = signIn();
    QTcpSocket member;
    ASSERT_TRUE(connectFrom(member, m_port, loopback(3)));
    member.write(requestText(m_port, "GET", "/api/state", s.headers()));
    QByteArray pending;
    ASSERT_EQ(readAnswer(member, pending).status, 200);
    startRun();
    ASSERT_TRUE(m_cutter->waitForFrames(3, 5000));

    std::vector<Crowd::Group> groups{{loopback(2), 300, Crowd::Kind::Idle},
                                     {loopback(3), 16, Crowd::Kind::Busy}};
    for (int i = 0; i < 12; ++i)
        groups.push_back({loopback(10 + i), 8, i % 2 ? Crowd::Kind::Slow : Crowd::Kind::Busy});
    Crowd crowd(m_port, groups);

    member.write(requestText(m_port, "GET", "/api/state", s.headers()));
    EXPECT_EQ(readAnswer(member, pending).status, 200) << "the crowd took a session's place";
    const Answer stopped = request(m_port, "POST", "/api/stop", s.headers());
    EXPECT_EQ(stopped.status, 200);
    finishRun();
    EXPECT_EQ(m_outcome.status, Outcome::Status::Stopped);
    EXPECT_GT(crowd.reopened(), 0) << "the crowd was never turned away";
}

// A connection without a session is closed when its time is up, whatever it does; one with a
// session stays while it is used.
TEST_F(PendantRun, GuestsAreClosedHoweverTheyKeepAlive)
{
    PendantLimits limits;
    limits.guestLifeMs = 1000;
    limits.guestIdleMs = 300;
    serve(limits);
    const Session s = signIn();

    QTcpSocket idle;
    ASSERT_TRUE(connectFrom(idle, m_port));
    QSignalSpy idleClosed(&idle, &QTcpSocket::disconnected);

    struct Keeper {
        QList<QByteArray> headers;
        bool closed;
    };
    for (const Keeper& k : {Keeper{{}, true}, Keeper{s.headers(), false}}) {
        QTcpSocket c;
        ASSERT_TRUE(connectFrom(c, m_port));
        QElapsedTimer clock;
        clock.start();
        QByteArray pending;
        int answered = 0;
        while (clock.elapsed() < 4 * limits.guestLifeMs) {
            c.write(requestText(m_port, "GET", k.headers.isEmpty() ? "/pendant.css" : "/api/state", k.headers));
            if (readAnswer(c, pending, 2000).status != 200)
                break;
            ++answered;
        }
        EXPECT_GT(answered, 0);
        EXPECT_EQ(clock.elapsed() < 4 * limits.guestLifeMs, k.closed)
            << (k.closed ? "a guest" : "a session's connection") << " after " << clock.elapsed() << " ms";
    }
    EXPECT_TRUE(idleClosed.size() || idleClosed.wait(5000)) << "an idle guest stayed";
}

// An address at its own limit of guests gives up its own oldest for a newcomer of its own,
// never another address's, however old, even one at its limit too.
TEST_F(PendantRun, AnAddressOverItsLimitGivesUpItsOwnGuests)
{
    serve();
    const auto guests = [this](int address) {
        std::vector<std::unique_ptr<QTcpSocket>> all;
        for (int i = 0; i < ConnectionGate::kGuestsPerAddress; ++i) {
            all.push_back(std::make_unique<QTcpSocket>());
            EXPECT_TRUE(connectFrom(*all.back(), m_port, loopback(address)));
        }
        return all;
    };
    const auto others = guests(3); // older than any of the address's own
    std::vector<std::unique_ptr<QSignalSpy>> othersClosed;
    for (const auto& c : others)
        othersClosed.push_back(std::make_unique<QSignalSpy>(c.get(), &QTcpSocket::disconnected));
    const auto own = guests(2);
    QSignalSpy oldestClosed(own.front().get(), &QTcpSocket::disconnected);
    QTcpSocket newcomer;
    ASSERT_TRUE(connectFrom(newcomer, m_port, loopback(2)));
    ASSERT_TRUE(oldestClosed.wait(5000)) << "the address's own oldest guest made way";
    for (size_t i = 0; i < others.size(); ++i) {
        EXPECT_EQ(othersClosed[i]->size(), 0) << "another address's guest " << i << " made way";
        EXPECT_EQ(others[i]->state(), QAbstractSocket::ConnectedState);
    }
    EXPECT_EQ(newcomer.state(), QAbstractSocket::ConnectedState);
}

// Wrong codes from many connections and addresses, and a new device with the right one.
TEST_F(PendantRun, TheOperatorGetsInWhileWrongCodesPour)
{
    serve();
    std::vector<Crowd::Group> groups;
    for (int i = 0; i < 16; ++i)
        groups.push_back({loopback(20 + i), 8, Crowd::Kind::WrongCode});
    groups.push_back({loopback(40), 40, Crowd::Kind::WrongCode});
    Crowd crowd(m_port, groups);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pendant.wrongCodes() >= 32; }, 10000));
    for (int device = 0; device < 5; ++device) {
        const Answer a = request(m_port, "POST", "/api/login", {}, QByteArray("code=") + kCode,
                                 loopback(100 + device));
        EXPECT_EQ(a.status, 200) << "device " << device << " after " << a.ms << " ms";
    }
}

// A page that sends pings and never reads the pongs is let go, not fed.
TEST_F(PendantRun, APingFloodIsCutOff)
{
    serve();
    const Session s = signIn();
    QTcpSocket c;
    QByteArray pending;
    ASSERT_TRUE(openRawPage(c, s, pending));
    // Pings, as many as the pendant takes; nothing more read.
    c.setReadBufferSize(64 * 1024);
    const QByteArray burst = pingBurst();
    constexpr qint64 kEnough = 64LL * 1024 * 1024;
    qint64 taken = 0;
    QObject::connect(&c, &QTcpSocket::bytesWritten, [&](qint64 n) { taken += n; });
    while (c.state() == QAbstractSocket::ConnectedState && taken < kEnough) {
        if (c.bytesToWrite() < burst.size())
            c.write(burst);
        if (!c.waitForBytesWritten(5000))
            break;
    }
    EXPECT_LT(taken, kEnough) << "the pendant kept answering pings nobody read";
}

TEST_F(PendantRun, SessionsEndIdleOrPushedOutButNeverWhileWatching)
{
    PendantLimits limits;
    limits.sessionIdleMs = 200;
    limits.expiryCheckMs = 50;
    serve(limits);
    const Session idle = signIn();
    const Session watching = signIn();
    const auto page = openPage(watching);
    QTest::qWait(4 * static_cast<int>(limits.sessionIdleMs)); // the idle one's time runs out
    EXPECT_EQ(request(m_port, "GET", "/api/state", idle.headers()).status, 401);
    EXPECT_EQ(request(m_port, "GET", "/api/state", watching.headers()).status, 200)
        << "a session with a page open is in use";

    // New devices push out the one idle longest, never one that is watching. Served again
    // with the real idle time, so that no session here ends idle however slowly the machine
    // signs them in.
    m_pendant.stop();
    serve();
    const Session old = signIn();
    const auto oldPage = openPage(old);
    QSignalSpy closed(oldPage.get(), &QWebSocket::disconnected);
    const Session quiet = signIn();
    for (int i = 0; i < PendantAccess::kMaxSessions; ++i)
        signIn();
    EXPECT_EQ(request(m_port, "GET", "/api/state", quiet.headers()).status, 401);
    EXPECT_EQ(request(m_port, "GET", "/api/state", old.headers()).status, 200);
    EXPECT_TRUE(closed.isEmpty()) << "the watching device's page was closed";
}

// Every way a run ends, and "Stop serving" during one, with several pages watching: the
// pendant closes them all and the program goes on to its end, its report and its resume line.
TEST_F(PendantRun, StopServingWithPagesOpenLeavesTheRunAlone)
{
    for (int pages : {2, 5}) {
        SCOPED_TRACE(pages);
        holdTheRunOpen();
        serve();
        startRun();
        const Session s = signIn();
        std::vector<std::unique_ptr<QWebSocket>> open;
        for (int i = 0; i < pages; ++i)
            open.push_back(openPage(s));
        QSignalSpy lastClosed(open.back().get(), &QWebSocket::disconnected);
        m_pendant.stop();
        EXPECT_TRUE(lastClosed.size() || lastClosed.wait(5000)) << "a page outlived its server";
        EXPECT_TRUE(m_model.runState().running()) << "the run ended with the pendant";
        m_cancel.request();
        finishRun();
        EXPECT_EQ(m_outcome.status, Outcome::Status::Stopped);
        m_cancel.reset();
    }
}

namespace {
// A session's page, connected, from the test's own thread.
std::unique_ptr<QWebSocket> pageAt(quint16 port, const Session& s)
{
    auto ws = std::make_unique<QWebSocket>();
    QNetworkRequest r(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live?token=%2").arg(port).arg(QString::fromLatin1(s.token))));
    r.setRawHeader("Cookie", s.cookie.mid(8));
    r.setRawHeader("Origin", "http://127.0.0.1:" + QByteArray::number(port));
    QSignalSpy connected(ws.get(), &QWebSocket::connected);
    ws->open(r);
    EXPECT_TRUE(connected.wait(5000)) << ws->errorString().toStdString();
    return ws;
}
} // namespace

// kerfline-cli with pages watching, ended each way a run ends: its exit status and, where a
// run stopped, the line to go on with, printed after the pendant has closed its pages.
TEST(PendantShutdown, TheToolEndsInOrderWithPagesOpen)
{
    enum class End { Completed, StopFromThePage, CtrlC };
    const struct {
        const char* name;
        End end;
        int exitCode;
    } ends[] = {
        {"completed", End::Completed, 0},
        {"stopped from a page", End::StopFromThePage, 130},
        {"Ctrl-C", End::CtrlC, 130},
    };
    JobFiles files;
    JobBytes job(120);
    for (int i = 0; i < 120; ++i)
        job.record(1, {i, -i});
    const QString path = files.write(QStringLiteral("watched.bin"), job.bytes);
    for (int pages : {2, 5})
        for (const auto& e : ends) {
            SCOPED_TRACE(std::to_string(pages) + " pages, " + e.name);
            QProcess cli;
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("KERFLINE_PENDANT_CODE"), QString::fromLatin1(kCode));
            // A second and a half's run, or held until stopped.
            env.insert(QStringLiteral("KERFLINE_SIM_OPTIONS"),
                       e.end == End::Completed ? QStringLiteral("--delay 12") : QStringLiteral("--silent-from 5"));
            cli.setProcessEnvironment(env);
            cli.setReadChannel(QProcess::StandardError);
            cli.start(QStringLiteral(KERFLINE_CLI),
                      {QStringLiteral("cut"), path, QStringLiteral("--port"), QStringLiteral("sim"),
                       QStringLiteral("--quiet"), QStringLiteral("--pendant"), QStringLiteral("0")});
            QByteArray err;
            static const QRegularExpression at(QStringLiteral("pendant at http://127\\.0\\.0\\.1:(\\d+)/"));
            QRegularExpressionMatch m;
            while (!(m = at.match(QString::fromUtf8(err))).hasMatch() && cli.waitForReadyRead(10000))
                err += cli.readAllStandardError();
            ASSERT_TRUE(m.hasMatch()) << err.toStdString();
            const auto port = static_cast<quint16>(m.captured(1).toUInt());
            const Session s = PendantRunSignIn(port);
            std::vector<std::unique_ptr<QWebSocket>> open;
            for (int i = 0; i < pages; ++i)
                open.push_back(pageAt(port, s));
            // Under way: a frame has gone out, so that a stop leaves a place to go on from.
            EXPECT_TRUE(QTest::qWaitFor([&] {
                return request(port, "GET", "/api/state", s.headers()).body.contains("tx FE FE FE 68");
            }, 10000));
            if (e.end == End::StopFromThePage)
                EXPECT_EQ(request(port, "POST", "/api/stop", s.headers()).status, 200);
            else if (e.end == End::CtrlC)
                ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
            ASSERT_TRUE(cli.waitForFinished(30000));
            err += cli.readAllStandardError();
            EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit) << err.toStdString();
            EXPECT_EQ(cli.exitCode(), e.exitCode) << err.toStdString();
            if (e.exitCode) {
                EXPECT_TRUE(err.contains("kerfline-cli: stopped with ")) << err.toStdString();
                EXPECT_TRUE(err.contains("\nresume: kerfline-cli cut ")) << err.toStdString();
            }
        }
}

// One signed-in device opening connection after connection, page after page, gives up its
// own oldest: another device's page and a newcomer keep their places.
TEST_F(PendantRun, ASessionKeepsToItsOwnPlaces)
{
    serve();
    const Session operatorSession = signIn();
    const auto operatorPage = openPage(operatorSession);
    QSignalSpy operatorClosed(operatorPage.get(), &QWebSocket::disconnected);
    const Session greedy = signIn();
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        ASSERT_TRUE(connectFrom(*held.back(), m_port));
        held.back()->write(requestText(m_port, "GET", "/api/state", greedy.headers()));
        QByteArray pending;
        ASSERT_EQ(readAnswer(*held.back(), pending).status, 200);
    }
    std::vector<std::unique_ptr<QWebSocket>> pages;
    for (int i = 0; i < 40; ++i)
        pages.push_back(openPage(greedy));
    const auto stillOpen = [](const auto& sockets) {
        return std::count_if(sockets.begin(), sockets.end(), [](const auto& s) {
            return s->state() == QAbstractSocket::ConnectedState;
        });
    };
    // What it holds settles at its own share, pages and connections together.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stillOpen(pages) + stillOpen(held) <= ConnectionGate::kPerSession; }, 5000))
        << stillOpen(pages) << " pages and " << stillOpen(held) << " connections";
    EXPECT_TRUE(operatorClosed.isEmpty()) << "the operator's page was closed";
    EXPECT_EQ(operatorPage->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(request(m_port, "GET", "/api/state", operatorSession.headers()).status, 200);
    EXPECT_EQ(request(m_port, "GET", "/").status, 200) << "a newcomer was turned away";
}

// A device over its share of places gives up its own oldest connection, not its page, which
// the operator is watching.
TEST_F(PendantRun, ASessionOverItsShareGivesUpItsOldestConnectionBeforeItsPage)
{
    serve();
    const Session s = signIn(), other = signIn();
    const auto page = openPage(s);
    QSignalSpy pageClosed(page.get(), &QWebSocket::disconnected);
    std::vector<std::unique_ptr<QTcpSocket>> held, othersHeld;
    const auto member = [&](const Session& of, std::vector<std::unique_ptr<QTcpSocket>>& into) {
        into.push_back(std::make_unique<QTcpSocket>());
        ASSERT_TRUE(connectFrom(*into.back(), m_port));
        into.back()->write(requestText(m_port, "GET", "/api/state", of.headers()));
        QByteArray pending;
        EXPECT_EQ(readAnswer(*into.back(), pending).status, 200);
    };
    // Another session at its share beside it counts for nothing in its own.
    for (int i = 0; i < ConnectionGate::kPerSession; ++i)
        ASSERT_NO_FATAL_FAILURE(member(other, othersHeld));
    for (int i = 1; i < ConnectionGate::kPerSession; ++i)
        ASSERT_NO_FATAL_FAILURE(member(s, held));
    for (const auto& c : held)
        EXPECT_EQ(c->state(), QAbstractSocket::ConnectedState) << "closed within its share";
    QSignalSpy oldestClosed(held.front().get(), &QTcpSocket::disconnected);
    ASSERT_NO_FATAL_FAILURE(member(s, held)); // one more than its share
    EXPECT_TRUE(oldestClosed.size() || oldestClosed.wait(5000)) << "its oldest connection made way";
    EXPECT_TRUE(pageClosed.isEmpty()) << "its page made way";
    EXPECT_EQ(page->state(), QAbstractSocket::ConnectedState);
    for (const auto& c : othersHeld)
        EXPECT_EQ(c->state(), QAbstractSocket::ConnectedState) << "the other session's made way";
}

// Signing out ends the session and closes its pages; the device then needs the code again.
TEST_F(PendantRun, SigningOutEndsTheSessionAndItsPages)
{
    serve();
    const Session s = signIn(), other = signIn();
    const auto page = openPage(s);
    const auto otherPage = openPage(other);
    QSignalSpy closed(page.get(), &QWebSocket::disconnected);
    EXPECT_EQ(request(m_port, "POST", "/api/logout", {s.cookie}).status, 401) << "the cookie alone";
    const Answer out = request(m_port, "POST", "/api/logout", s.headers());
    EXPECT_EQ(out.status, 200);
    // Its connection closes after the answer, and says so: a browser would send the next
    // request on it and see it fail.
    EXPECT_EQ(out.header("Connection"), "close");
    EXPECT_TRUE(closed.size() || closed.wait(5000)) << "its page lives on";
    EXPECT_EQ(request(m_port, "GET", "/api/state", s.headers()).status, 401);
    EXPECT_EQ(request(m_port, "GET", "/api/state", other.headers()).status, 200);
    EXPECT_EQ(otherPage->state(), QAbstractSocket::ConnectedState);
    // Signed out from the dialog's list, by number: the other device too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pendant.devices().size() == 1; }, 3000));
    const Pendant::Device device = m_pendant.devices().front();
    EXPECT_EQ(device.pages, 1);
    EXPECT_EQ(device.from, QHostAddress(QHostAddress::LocalHost));
    QSignalSpy otherClosed(otherPage.get(), &QWebSocket::disconnected);
    m_pendant.signOut(device.number);
    EXPECT_TRUE(otherClosed.wait(5000));
    EXPECT_EQ(request(m_port, "GET", "/api/state", other.headers()).status, 401);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_pendant.devices().empty(); }, 3000));
}

// HTTP framed one way only, as a proxy in front would read it: a request whose length could be
// read two ways, or whose target names another host, is refused and its connection closed,
// and nothing smuggled behind it is answered. A connection asked to close, closes.
TEST_F(PendantRun, RequestsAreFramedOneWayAndConnectionsCloseWhenAsked)
{
    serve();
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(m_port);
    const QByteArray smuggled = "GET /api/state HTTP/1.1\r\n" + host + "\r\n\r\n";
    const struct {
        const char* name;
        QByteArray text;
        int status;
        bool closes;
    } cases[] = {
        {"a length and a transfer coding",
         "POST /api/login HTTP/1.1\r\n" + host + "\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
         400, true},
        {"two different lengths",
         "POST /api/login HTTP/1.1\r\n" + host + "\r\nContent-Length: 0\r\nContent-Length: 44\r\n\r\n" + smuggled,
         400, true},
        {"a target naming another host", "GET http://evil.example/ HTTP/1.1\r\n" + host + "\r\n\r\n", 400, true},
        {"a target naming its own host",
         "GET http://127.0.0.1:" + QByteArray::number(m_port) + "/ HTTP/1.1\r\n" + host + "\r\n\r\n", 200, false},
        {"Connection: close", "GET / HTTP/1.1\r\n" + host + "\r\nConnection: close\r\n\r\n" + smuggled, 200, true},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n" + host + "\r\n\r\n", 200, true},
        {"HTTP/1.0 kept alive", "GET / HTTP/1.0\r\n" + host + "\r\nConnection: keep-alive\r\n\r\n", 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpSocket peer;
        ASSERT_TRUE(connectFrom(peer, m_port));
        peer.write(c.text);
        QByteArray pending;
        const Answer answer = readAnswer(peer, pending);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("Connection") == "close", c.closes) << "the answer says whether it closes";
        const bool closed = peer.state() != QAbstractSocket::ConnectedState || peer.waitForDisconnected(2000);
        EXPECT_EQ(closed, c.closes);
        EXPECT_EQ(readAnswer(peer, pending, 300).status, 0) << "a smuggled request was answered";
    }
    // Pipelined behind a wrong code's wait: only the last answer, the one the connection closes
    // after, says so.
    QTcpSocket peer;
    ASSERT_TRUE(connectFrom(peer, m_port));
    peer.write(requestText(m_port, "POST", "/api/login", {}, "code=1357246813572468") + "GET / HTTP/1.1\r\n" +
               host + "\r\nConnection: close\r\n\r\n");
    QByteArray pending;
    const Answer wrong = readAnswer(peer, pending);
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.header("Connection"), "");
    EXPECT_EQ(readAnswer(peer, pending).header("Connection"), "close");
}

// A page's frames come masked, as every browser sends them; one that is not is closed (1002),
// and so is one too large to be a page's (1009).
TEST_F(PendantRun, PagesThatDoNotMaskTheirFramesAreClosed)
{
    serve();
    const Session s = signIn();
    const struct {
        const char* name;
        QByteArray frame;
        int code; // 0: the page stays
    } cases[] = {
        {"a masked ping", QByteArray("\x89\x84\x01\x02\x03\x04", 6) + QByteArray("\x71\x6b\x6d\x63", 4), 0},
        {"an unmasked ping", QByteArray("\x89\x04ping", 6), 1002},
        {"an unmasked text", QByteArray("\x81\x02hi", 4), 1002},
        {"a frame of 2 kB", QByteArray("\x82\xfe\x08\x00\x01\x02\x03\x04", 8) + QByteArray(2048, 'x'), 1009},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpSocket page;
        QByteArray in;
        ASSERT_TRUE(openRawPage(page, s, in));
        page.write(c.frame);
        // What comes back: the first state, then a pong or the close.
        QElapsedTimer clock;
        clock.start();
        const QByteArray close = "\x88\x02" + QByteArray(1, char(c.code >> 8)) + char(c.code & 0xff);
        const QByteArray pong("\x8a\x04ping", 6);
        while (clock.elapsed() < 3000 && !in.contains(c.code ? close : pong) && page.state() == QAbstractSocket::ConnectedState) {
            page.waitForReadyRead(100);
            in += page.readAll();
        }
        EXPECT_TRUE(in.contains(c.code ? close : pong)) << in.toHex(' ').toStdString();
        if (c.code) {
            EXPECT_TRUE(page.state() != QAbstractSocket::ConnectedState || page.waitForDisconnected(3000));
        } else {
            EXPECT_EQ(page.state(), QAbstractSocket::ConnectedState);
        }
    }
}

// Wrong codes are counted and told now and then, never a line each.
TEST_F(PendantRun, WrongCodesAreToldNowAndThen)
{
    std::mutex mutex;
    QStringList notes;
    m_pendant.setNoteSink([&](const QString& note) {
        std::lock_guard lock(mutex);
        notes << note;
    });
    PendantLimits limits;
    limits.noteIntervalMs = 1500;
    serve(limits);
    std::vector<Crowd::Group> groups;
    for (int i = 0; i < 6; ++i)
        groups.push_back({loopback(50 + i), 4, Crowd::Kind::WrongCode});
    {
        Crowd crowd(m_port, groups);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_pendant.wrongCodes() >= 48; }, 10000));
    }
    const qint64 wrong = m_pendant.wrongCodes();
    QTest::qWait(static_cast<int>(limits.noteIntervalMs) + 200); // the last ones are told too
    std::lock_guard lock(mutex);
    EXPECT_LE(notes.size(), 4) << notes.join(QLatin1Char('\n')).toStdString();
    qint64 told = 0;
    static const QRegularExpression count(QStringLiteral("^pendant: ([0-9,]+) wrong access codes|^pendant: a wrong access code"));
    for (const QString& n : notes) {
        const QRegularExpressionMatch m = count.match(n);
        ASSERT_TRUE(m.hasMatch()) << n.toStdString();
        told += m.captured(1).isEmpty() ? 1 : m.captured(1).remove(QLatin1Char(',')).toLongLong();
    }
    EXPECT_EQ(told, wrong) << "every wrong code told, once";
}

// Serving stops with connections still open, answered or not: each is closed, nothing of the
// server's is touched after it has gone.
TEST_F(PendantRun, StoppingClosesWhatIsStillOpen)
{
    serve();
    QTcpSocket answered, silent;
    ASSERT_TRUE(connectFrom(answered, m_port));
    ASSERT_TRUE(connectFrom(silent, m_port));
    answered.write(requestText(m_port, "GET", "/", {}));
    QByteArray pending;
    ASSERT_EQ(readAnswer(answered, pending).status, 200);
    QSignalSpy closed(&answered, &QTcpSocket::disconnected), closedToo(&silent, &QTcpSocket::disconnected);
    m_pendant.stop();
    EXPECT_TRUE(closed.wait(5000)) << "an answered connection outlived its server";
    EXPECT_TRUE(closedToo.size() || closedToo.wait(5000)) << "a silent connection outlived its server";
}

TEST_F(PendantRun, TheCodeOutlivesStopServing)
{
    PendantOptions options;
    QString error;
    ASSERT_TRUE(m_pendant.start(options, &error));
    const QString own = m_pendant.code();
    m_pendant.stop();
    ASSERT_TRUE(m_pendant.start(options, &error));
    EXPECT_EQ(m_pendant.code(), own);
    m_port = static_cast<quint16>(m_pendant.url().port());
    EXPECT_EQ(request(m_port, "POST", "/api/login", {}, "code=" + own.toLatin1()).status, 200);

    options.code = QString::fromLatin1(kCode);
    ASSERT_TRUE(m_pendant.start(options, &error));
    m_pendant.stop();
    ASSERT_TRUE(m_pendant.start({}, &error));
    EXPECT_EQ(m_pendant.code(), QString::fromLatin1(kCode)) << "the shop's code was dropped";

    // A weak shop code serves nothing, and says what a code must be.
    options.code = QStringLiteral("135790");
    EXPECT_FALSE(m_pendant.start(options, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("16 digits"))) << error.toStdString();
    EXPECT_FALSE(m_pendant.isServing());
}

TEST_F(PendantRun, EveryAddressServesBothFamiliesAndEveryLinkWorks)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6))
        GTEST_SKIP() << "no IPv6 loopback here";
    probe.close();
    PendantOptions options;
    QString error;
    ASSERT_TRUE(PendantOptions::parseListen(QStringLiteral("[::]:0"), &options, &error));
    ASSERT_TRUE(m_pendant.start(options, &error)) << error.toStdString();
    m_port = static_cast<quint16>(m_pendant.url().port());
    const QByteArray port = QByteArray::number(m_port);
    for (const QHostAddress& to : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        QTcpSocket c;
        ASSERT_TRUE(connectFrom(c, m_port, {}, to)) << to.toString().toStdString();
        c.write(requestText(m_port, "GET", "/", {"Host: " + PendantOptions::hostAndPort(to, m_port).toLatin1()}));
        QByteArray pending;
        EXPECT_EQ(readAnswer(c, pending).status, 200) << to.toString().toStdString();
    }
    // The printed link names the machine by an address of its own, which the pendant answers to.
    const QUrl link = m_pendant.url();
    EXPECT_EQ(request(m_port, "GET", "/", {"Host: " + link.authority().toLatin1()}).status, 200)
        << link.toString().toStdString();

    // An address that cannot be listened on is named as a link would name it.
    ASSERT_TRUE(PendantOptions::parseListen(QStringLiteral("[fe80::1]:0"), &options, &error));
    EXPECT_FALSE(m_pendant.start(options, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("[fe80::1]:0"))) << error.toStdString();
}

// Serving stopped and started again and again while a run tells the board of every step:
// no step reaches a server that has gone (the sanitizers watch), and the run is untouched.
TEST_F(PendantRun, ServingStopsAndStartsDuringARun)
{
    const QByteArray alone = quietRunsBytes();
    startRun();
    int restarts = 0;
    while (m_model.snapshot().state == RunModel::State::Running) {
        serve();
        if (restarts % 4 == 0)
            openPage(signIn());
        m_pendant.stop();
        ++restarts;
    }
    finishRun();
    EXPECT_GT(restarts, 10);
    EXPECT_EQ(m_outcome.status, Outcome::Status::Completed);
    EXPECT_EQ(m_cutter->receivedBytes(), alone);
}

// Two devices behind one address open their pages at the same moment: each page is its own
// session's, so signing one out closes its page alone. (The two upgrades are granted before
// either page is handed over only when both requests come in one pass of the pendant's loop:
// so, many times over.)
TEST_F(PendantRun, PagesOpenedTogetherFromOneAddressKeepTheirOwnSessions)
{
    serve();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const Session a = signIn(), b = signIn();
        std::vector<std::unique_ptr<QWebSocket>> pages;
        std::vector<std::unique_ptr<QSignalSpy>> opened;
        for (const Session* s : {&a, &b}) {
            pages.push_back(std::make_unique<QWebSocket>());
            QNetworkRequest r(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live?token=%2")
                                       .arg(m_port)
                                       .arg(QString::fromLatin1(s->token))));
            r.setRawHeader("Cookie", s->cookie.mid(8));
            r.setRawHeader("Origin", "http://127.0.0.1:" + QByteArray::number(m_port));
            opened.push_back(std::make_unique<QSignalSpy>(pages.back().get(), &QWebSocket::connected));
            pages.back()->open(r);
        }
        for (auto& spy : opened)
            ASSERT_TRUE(spy->size() || spy->wait(5000));
        QSignalSpy aClosed(pages[0].get(), &QWebSocket::disconnected);
        ASSERT_EQ(request(m_port, "POST", "/api/logout", a.headers()).status, 200);
        ASSERT_TRUE(aClosed.size() || aClosed.wait(5000)) << "the page of the session signed out lives on";
        ASSERT_EQ(pages[1]->state(), QAbstractSocket::ConnectedState) << "the other session's page was closed";
        ASSERT_EQ(request(m_port, "POST", "/api/logout", b.headers()).status, 200);
    }
}

// Stopped with a page open, the pendant tells the page it is going, and its thread ends once
// the page has gone (or its half-second grace is over; never later).
TEST_F(PendantRun, StoppedWithAPageOpenItClosesThePageAndEnds)
{
    serve();
    const Session s = signIn();
    const auto page = openPage(s);
    QSignalSpy closed(page.get(), &QWebSocket::disconnected);
    // And a page that never answers the closing handshake.
    QTcpSocket mute;
    QByteArray in;
    ASSERT_TRUE(openRawPage(mute, s, in));
    m_pendant.stop();
    EXPECT_TRUE(closed.size() || closed.wait(5000)) << "the page was not closed";
    EXPECT_EQ(page->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_pendant.isClosing(); }, 10000));
    EXPECT_TRUE(m_pendant.devices().empty()) << "the stopped pendant told its devices again";
}

// A run's frames with hostile peers at the pendant are those of a run without it.
TEST_F(PendantRun, HostilePeersLeaveTheRunByteExact)
{
    const QByteArray alone = quietRunsBytes();
    serve();
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 200; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        ASSERT_TRUE(connectFrom(*crowd.back(), m_port, loopback(2 + i % 50))) << i;
    }
    startRun();
    QTcpSocket garbage;
    ASSERT_TRUE(connectFrom(garbage, m_port));
    garbage.write(QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) +
                  QByteArray(300, '\xff') + "\r\n\r\n");
    // Headers that never end: cut off once past the limit, long before they are all sent.
    QTcpSocket huge;
    ASSERT_TRUE(connectFrom(huge, m_port));
    huge.write("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
    qint64 sent = 0;
    while (huge.state() == QAbstractSocket::ConnectedState && sent < 16 * 1024 * 1024) {
        sent += huge.write(line);
        huge.waitForBytesWritten(1000);
        if (huge.waitForReadyRead(0))
            huge.readAll();
    }
    EXPECT_NE(huge.state(), QAbstractSocket::ConnectedState) << "took " << sent << " bytes";
    EXPECT_LT(sent, 16 * 1024 * 1024);
    // The page still answers while all that goes on.
    EXPECT_EQ(request(m_port, "GET", "/").status, 200);
    finishRun();
    EXPECT_EQ(m_outcome.status, Outcome::Status::Completed);
    EXPECT_EQ(m_cutter->receivedBytes(), alone);

    // Connections that went away make room: more than the limit, one after another, are all
    // served once the crowd has left.
    crowd.clear();
    int served = 0;
    for (int i = 0; i < ConnectionGate::kMaxConnections + 50; ++i)
        served += request(m_port, "GET", "/pendant.css").status == 200;
    EXPECT_EQ(served, ConnectionGate::kMaxConnections + 50);
}
} // namespace

int main(int argc, char** argv)
{
    const OwnHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Under the run, the page lists the station's runs today that have ended, newest first, with
// their outcome, ten at most, as the journal has them: the station is the port of the last
// command.
TEST(PendantToday, ThePageListsTheStationsRunsToday)
{
    JobFiles files;
    JobBytes job(3);
    for (int i = 0; i < 3; ++i)
        job.record(1, {i, -i});
    const QString path = files.write(QStringLiteral("three.bin"), job.bytes);
    VirtualCutter cutter, other;
    ASSERT_TRUE(cutter.start() && other.start());
    RunSession session({QStringLiteral("kerfline"), QStringLiteral("test"), files.path(QStringLiteral("journal.sqlite"))});
    PendantOptions options;
    options.code = QString::fromLatin1(kCode);
    QString error;
    ASSERT_TRUE(session.pendant().start(options, &error)) << error.toStdString();
    const auto port = static_cast<quint16>(session.pendant().url().port());
    const Session s = PendantRunSignIn(port);
    const auto today = [&] {
        return request(port, "GET", "/api/state", s.headers()).json().value(QStringLiteral("today")).toArray();
    };
    EXPECT_TRUE(today().isEmpty());
    LinkEvents none;
    SilentBeeper silent;
    session.run(RunRequest::cutOf({path, cutter.devicePath(), 1.0f, false, shortTimeouts()}), none, silent);
    session.run(RunRequest::console(12, cutter.devicePath(), shortTimeouts()), none, silent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return today().size() == 2; }, 5000));
    QJsonArray runs = today();
    EXPECT_EQ(runs[0].toObject().value(QStringLiteral("job")).toString(), QStringLiteral("Set Origin"));
    EXPECT_EQ(runs[1].toObject().value(QStringLiteral("job")).toString(), QStringLiteral("three.bin"));
    EXPECT_EQ(runs[1].toObject().value(QStringLiteral("records")).toString(), QStringLiteral("3 / 3"));
    EXPECT_EQ(runs[1].toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("已完成"));
    // Ten at most, the newest.
    for (int i = 0; i < 10; ++i)
        session.run(RunRequest::console(13, cutter.devicePath(), shortTimeouts()), none, silent);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        runs = today();
        return runs.size() == 10 && runs.last().toObject().value(QStringLiteral("job")).toString() == QStringLiteral("Reset Relay");
    }, 5000)) << QJsonDocument(runs).toJson().toStdString();
    // Another cutter is another station.
    session.run(RunRequest::cutOf({path, other.devicePath(), 1.0f, false, shortTimeouts()}), none, silent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return today().size() == 1; }, 5000));
    session.pendant().stop();
}
