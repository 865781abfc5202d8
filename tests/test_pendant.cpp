// The pendant over HTTP, as a browser or a hostile peer meets it, against a run on the
// virtual cutter.
#include "access.h"
#include "canceltoken.h"
#include "cutrun.h"
#include "httpclient.h"
#include "jobfixture.h"
#include "pendant.h"
#include "runboard.h"
#include "testsupport.h"
#include "virtualcutter.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebSocket>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {
constexpr const char* kCode = "24681357";

TEST(PendantListen, AddressAndPortAsGiven)
{
    const struct {
        const char* text;
        const char* address; // nullptr: refused
        int port;
    } cases[] = {
        {"8080", "127.0.0.1", 8080},         {"0", "127.0.0.1", 0},
        {"0.0.0.0:80", "0.0.0.0", 80},       {"192.168.1.20:8765", "192.168.1.20", 8765},
        {"[::1]:8080", "::1", 8080},         {"[::]:1", "::", 1},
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
            EXPECT_EQ(o.address, QHostAddress(QString::fromLatin1(c.address))) << c.text;
            EXPECT_EQ(o.port, c.port) << c.text;
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.text;
        }
    }
}

TEST(PendantAccess, CodesAndSessions)
{
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{8}$"))
                    .match(PendantAccess::randomCode())
                    .hasMatch());
    EXPECT_NE(PendantAccess::randomCode(), PendantAccess::randomCode());
    EXPECT_FALSE(PendantOptions::codeProblem(QStringLiteral("12 34-5")).isEmpty());
    EXPECT_TRUE(PendantOptions::codeProblem(QStringLiteral("123456")).isEmpty());

    PendantAccess access(QStringLiteral("1234 5678"));
    EXPECT_FALSE(access.login(u"12345679"));
    EXPECT_FALSE(access.login(u""));
    const auto first = access.login(u" 1234-5678 ");
    ASSERT_TRUE(first);
    const QByteArray cookie = "a=b; " + QByteArray(PendantAccess::kCookieName) + '=' + first->id;
    ASSERT_NE(access.session(cookie), nullptr);
    EXPECT_TRUE(PendantAccess::csrfMatches(*access.session(cookie), first->csrf));
    EXPECT_FALSE(PendantAccess::csrfMatches(*access.session(cookie), first->id));
    EXPECT_FALSE(PendantAccess::csrfMatches(*access.session(cookie), {}));
    EXPECT_EQ(access.session(QByteArray(PendantAccess::kCookieName) + "=" + first->id + "x"), nullptr);
    // Sessions beyond the limit push out the oldest.
    for (int i = 0; i < PendantAccess::kMaxSessions; ++i)
        ASSERT_TRUE(access.login(u"12345678"));
    EXPECT_EQ(access.session(cookie), nullptr);
}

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
    void serve()
    {
        PendantOptions options;
        options.code = QString::fromLatin1(kCode);
        QString error;
        ASSERT_TRUE(m_pendant.start(options, &error)) << error.toStdString();
        m_port = static_cast<quint16>(m_pendant.url().port());
    }
    void startRun()
    {
        RunBoard::Command c;
        c.isCut = true;
        c.jobPath = m_job;
        c.port = m_cutter->devicePath();
        m_record->begin(true);
        m_board.begin(c, m_record, [this] { m_cancel.request(); });
        m_runner = std::thread([this] {
            EventFanOut events{&m_board};
            m_outcome = CutRun({m_job, m_cutter->devicePath(), 1.0f, false, shortTimeouts()},
                               events, m_silent, m_cancel, m_record.get())
                            .run();
            m_board.end();
        });
    }
    void finishRun()
    {
        m_runner.join();
    }
    // A session's cookie and token.
    std::pair<QByteArray, QByteArray> signIn()
    {
        const Answer a = request(m_port, "POST", "/api/login", {}, QByteArray("code=") + kCode);
        EXPECT_EQ(a.status, 200);
        const QByteArray cookie = a.header("Set-Cookie").split(';').first();
        return {"Cookie: " + cookie, a.json().value(QStringLiteral("csrf")).toString().toLatin1()};
    }

    static constexpr int kRecords = 60;
    JobFiles m_files;
    QString m_job;
    std::unique_ptr<VirtualCutter> m_cutter;
    std::shared_ptr<RunRecord> m_record = std::make_shared<RunRecord>();
    RunBoard m_board;
    Pendant m_pendant{m_board};
    quint16 m_port = 0;
    CancelToken m_cancel;
    SilentBeeper m_silent;
    Outcome m_outcome;
    std::thread m_runner;
};

TEST_F(PendantRun, ApiPathsWithoutTheCodeAre401)
{
    serve();
    startRun();
    const std::pair<const char*, const char*> paths[] = {
        {"GET", "/api/state"}, {"GET", "/api/preview.png"}, {"GET", "/api/session"},
        {"GET", "/api/live"},  {"POST", "/api/stop"},
    };
    for (const auto& [method, path] : paths) {
        for (const QByteArray& cookie : {QByteArray(), QByteArray("Cookie: kerfline-session=forged")}) {
            const Answer a = request(m_port, method, path, cookie.isEmpty() ? QList<QByteArray>{}
                                                                           : QList<QByteArray>{cookie});
            EXPECT_EQ(a.status, 401) << method << ' ' << path << ' ' << cookie.toStdString();
            EXPECT_FALSE(a.body.contains("tx ")) << "no state without the code";
        }
    }
    // The page itself is there, and asks for the code.
    const Answer page = request(m_port, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("id=\"codeForm\""));
    EXPECT_EQ(m_board.snapshot().state, RunBoard::State::Running) << "the run goes on";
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
        const auto [cookie, csrf] = signIn();
        const Answer state = request(m_port, "GET", "/api/state", {cookie});
        EXPECT_EQ(state.json().value(QStringLiteral("stateText")).toString(),
                  english ? QStringLiteral("Idle") : QStringLiteral("空闲"));
    }
}

TEST_F(PendantRun, WrongCodesAreSlowedAndCounted)
{
    serve();
    const Answer wrong = request(m_port, "POST", "/api/login", {}, "code=13572468");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_GE(wrong.ms, 1000);
    EXPECT_TRUE(wrong.header("Set-Cookie").isEmpty());
    EXPECT_EQ(m_pendant.wrongCodes(), 1);

    // The right one, typed with a space, is let in at once with a cookie scripts cannot read.
    const Answer right = request(m_port, "POST", "/api/login", {}, "code=2468+1357");
    EXPECT_EQ(right.status, 200);
    EXPECT_LT(right.ms, 1000);
    const QByteArray cookie = right.header("Set-Cookie");
    EXPECT_TRUE(cookie.contains("HttpOnly")) << cookie.toStdString();
    EXPECT_TRUE(cookie.contains("SameSite=Strict")) << cookie.toStdString();
    EXPECT_EQ(m_pendant.wrongCodes(), 1);
}

TEST_F(PendantRun, StopNeedsTheTokenAndAnswersWhenTheRunHasStopped)
{
    serve();
    startRun();
    ASSERT_TRUE(m_cutter->waitForFrames(3, 5000));
    const auto [cookie, csrf] = signIn();
    for (const QList<QByteArray>& headers :
         {QList<QByteArray>{cookie}, QList<QByteArray>{cookie, "X-CSRF-Token: " + csrf + "x"}}) {
        const Answer refused = request(m_port, "POST", "/api/stop", headers);
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(m_board.snapshot().state, RunBoard::State::Running);
    }
    const Answer stopped = request(m_port, "POST", "/api/stop", {cookie, "X-CSRF-Token: " + csrf});
    const int framesAtAnswer = m_cutter->frameCount();
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.json().value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
    EXPECT_FALSE(stopped.json().value(QStringLiteral("endReport")).toString().isEmpty());
    finishRun();
    EXPECT_EQ(m_outcome.status, Outcome::Status::Stopped);
    EXPECT_EQ(m_cutter->frameCount(), framesAtAnswer) << "a frame went out after the answer";
    EXPECT_LT(framesAtAnswer, kRecords);

    // Nothing runs now: a stop says so, and nothing a page sends starts a run.
    const Answer idle = request(m_port, "POST", "/api/stop", {cookie, "X-CSRF-Token: " + csrf});
    EXPECT_EQ(idle.status, 409);
    EXPECT_EQ(m_cutter->frameCount(), framesAtAnswer);
}

TEST_F(PendantRun, OtherPathsAre404)
{
    serve();
    const auto [cookie, csrf] = signIn();
    const std::pair<const char*, const char*> paths[] = {
        {"GET", "/index.html"}, {"GET", "/api"},          {"GET", "/api/"},
        {"GET", "/api/stop"},   {"POST", "/api/state"},   {"GET", "/../../etc/passwd"},
        {"GET", "/pendant.js/x"}, {"GET", "/API/STATE"},  {"PUT", "/"},
        {"GET", "/api/cut"},    {"POST", "/api/start"},
    };
    for (const auto& [method, path] : paths)
        EXPECT_EQ(request(m_port, method, path, {cookie, "X-CSRF-Token: " + csrf}).status, 404)
            << method << ' ' << path;
}

TEST_F(PendantRun, PagesHearTheRunMoveOnAndEnd)
{
    serve();
    const auto [cookie, csrf] = signIn();
    QWebSocket ws;
    QNetworkRequest r(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(m_port)));
    r.setRawHeader("Cookie", cookie.mid(8));
    r.setRawHeader("Origin", "http://127.0.0.1:" + QByteArray::number(m_port));
    QList<QJsonObject> states;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& t) {
        states << QJsonDocument::fromJson(t.toUtf8()).object();
    });
    ws.open(r);
    QSignalSpy connected(&ws, &QWebSocket::connected);
    ASSERT_TRUE(connected.wait(5000)) << ws.errorString().toStdString() << " " << ws.state() << " " << states.size();
    startRun();
    QSignalSpy messages(&ws, &QWebSocket::textMessageReceived);
    while (states.isEmpty() ||
           states.last().value(QStringLiteral("state")).toString() != QStringLiteral("completed"))
        ASSERT_TRUE(messages.wait(10000)) << "no word of the run's end";
    finishRun();
    QList<qint64> counts;
    for (const QJsonObject& s : states)
        if (counts.isEmpty() || counts.last() != s.value(QStringLiteral("done")).toInteger())
            counts << s.value(QStringLiteral("done")).toInteger();
    EXPECT_GE(counts.size(), 3) << "the count moved during the run";
    EXPECT_EQ(counts.last(), kRecords);
    // The dialog's end box, in one line: its first line, then what was done and how long it took.
    EXPECT_TRUE(states.last().value(QStringLiteral("endReport")).toString().startsWith(
        QStringLiteral("完成！ 已完成记录：60 / 60。用时：")))
        << states.last().value(QStringLiteral("endReport")).toString().toStdString();

    // The picture of the ended run: every record done, drawn in the colour of done records.
    const Answer png = request(m_port, "GET", "/api/preview.png", {cookie});
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.header("Content-Type"), QByteArray("image/png"));
    const QImage picture = QImage::fromData(png.body, "PNG");
    ASSERT_FALSE(picture.isNull());
    int done = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            done += picture.pixel(x, y) == qRgb(0x2C, 0xA0, 0x2C);
        }
    EXPECT_GT(done, 100) << "no record drawn as done";
}

TEST_F(PendantRun, WebSocketsWithoutTheSessionOrFromAnotherSiteAreClosed)
{
    serve();
    const auto [cookie, csrf] = signIn();
    const std::pair<QByteArray, QByteArray> cases[] = {
        {QByteArray(), "http://127.0.0.1:" + QByteArray::number(m_port)}, // no session
        {cookie.mid(8), "http://evil.example"},                           // another site's page
    };
    for (const auto& [sessionCookie, origin] : cases) {
        QWebSocket ws;
        QNetworkRequest r(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(m_port)));
        if (!sessionCookie.isEmpty())
            r.setRawHeader("Cookie", sessionCookie);
        r.setRawHeader("Origin", origin);
        QSignalSpy closed(&ws, &QWebSocket::disconnected);
        QSignalSpy messages(&ws, &QWebSocket::textMessageReceived);
        ws.open(r);
        ASSERT_TRUE(closed.wait(5000)) << origin.toStdString();
        EXPECT_EQ(ws.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        EXPECT_EQ(messages.size(), 0) << "state sent to " << origin.toStdString();
    }
}

// A run's frames with hostile peers at the pendant are those of a run without it.
TEST_F(PendantRun, HostilePeersLeaveTheRunByteExact)
{
    startRun();
    finishRun();
    ASSERT_EQ(m_outcome.status, Outcome::Status::Completed);
    const QByteArray alone = m_cutter->receivedBytes();

    m_cutter = std::make_unique<VirtualCutter>(mode());
    ASSERT_TRUE(m_cutter->start());
    serve();
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 200; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        crowd.back()->connectToHost(QHostAddress::LocalHost, m_port);
        ASSERT_TRUE(crowd.back()->waitForConnected(5000)) << i;
    }
    startRun();
    QTcpSocket garbage;
    garbage.connectToHost(QHostAddress::LocalHost, m_port);
    ASSERT_TRUE(garbage.waitForConnected(5000));
    garbage.write(QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) +
                  QByteArray(300, '\xff') + "\r\n\r\n");
    // Headers that never end: cut off once past the limit, long before they are all sent.
    QTcpSocket huge;
    huge.connectToHost(QHostAddress::LocalHost, m_port);
    ASSERT_TRUE(huge.waitForConnected(5000));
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
    for (int i = 0; i < Pendant::kMaxConnections + 50; ++i)
        served += request(m_port, "GET", "/pendant.css").status == 200;
    EXPECT_EQ(served, Pendant::kMaxConnections + 50);
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
