#include "broker.h"
#include "history.h"
#include "busmessages.h"
#include "fakebroker.h"
#include "busoptions.h"
#include "jobfixture.h"
#include "shopbus.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <map>
#include <mutex>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QUuid>
#include <QTemporaryDir>
#include <QThread>
#include <QUtf8StringView>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace {
const QString kDemo = QStringLiteral(KERFLINE_DEMO_JOB);
const QString kPassword = QStringLiteral("s3cret-Station");

// The shop's users: the station publishes under its topics; the dashboard only reads; the
// operator may also say stop.
std::vector<TestBroker::User> shopUsers()
{
    return {
        {QStringLiteral("station"), kPassword,
         {QStringLiteral("readwrite kerfline/#"), QStringLiteral("readwrite homeassistant/#")}},
        {QStringLiteral("dashboard"), QStringLiteral("dash"),
         {QStringLiteral("read kerfline/#"), QStringLiteral("read homeassistant/#")}},
        {QStringLiteral("operator"), QStringLiteral("op"),
         {QStringLiteral("read kerfline/#"), QStringLiteral("write kerfline/+/stop")}},
    };
}

QJsonObject json(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// kerfline-cli, as a shop runs it, watched as it goes.
class Cli {
public:
    Cli(QStringList args, const QString& simOptions, const QStringList& more = {})
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KERFLINE_SIM_OPTIONS"), simOptions);
        for (const QString& e : more)
            env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
        env.remove(QStringLiteral("KERFLINE_MQTT_PASSWORD"));
        m_p.setProcessEnvironment(env);
        m_p.setReadChannel(QProcess::StandardError);
        m_clock.start();
        m_p.start(QStringLiteral(KERFLINE_CLI), args);
    }
    ~Cli()
    {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.kill();
            m_p.waitForFinished(10000);
        }
    }
    // True once the command has said text on stderr; false when it ended, or timeoutMs
    // passed, without.
    bool said(const QString& text, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            m_err += QString::fromUtf8(m_p.readAllStandardError());
            if (m_err.contains(text))
                return true;
            const qint64 left = timeoutMs - t.elapsed();
            if (left <= 0 || m_p.state() == QProcess::NotRunning)
                return false;
            m_p.waitForReadyRead(static_cast<int>(left));
        }
    }
    // The most memory the command held (VmHWM, in KiB), looked at as it runs: the last look
    // before it ends is its peak.
    int finishWatchingMemory(qint64* peakKiB, int timeoutMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        const QString status = QStringLiteral("/proc/%1/status").arg(m_p.processId());
        while (m_p.state() != QProcess::NotRunning && !m_p.waitForFinished(20) && t.elapsed() < timeoutMs) {
            QFile f(status);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : f.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    *peakKiB = std::max(*peakKiB, line.mid(6).trimmed().split(' ').value(0).toLongLong());
        }
        return finish(1000);
    }
    int finish(int timeoutMs = 60000)
    {
        EXPECT_TRUE(m_p.state() == QProcess::NotRunning || m_p.waitForFinished(timeoutMs));
        m_ms = m_clock.elapsed();
        m_err += QString::fromUtf8(m_p.readAllStandardError());
        return m_p.exitStatus() == QProcess::NormalExit ? m_p.exitCode() : -1;
    }
    void killHard() { ::kill(static_cast<pid_t>(m_p.processId()), SIGKILL); }
    void interrupt() { ::kill(static_cast<pid_t>(m_p.processId()), SIGINT); }
    const QString& err() const { return m_err; }
    qint64 ms() const { return m_ms; }

private:
    QProcess m_p;
    QString m_err;
    QElapsedTimer m_clock;
    qint64 m_ms = 0;
};

QStringList cutArgs(const TestBroker& broker, const QString& passwordFile, QStringList more = {})
{
    return QStringList{QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"),
                       QStringLiteral("--quiet"), QStringLiteral("--mqtt"), broker.url(),
                       QStringLiteral("--mqtt-station"), QStringLiteral("shop-1"),
                       QStringLiteral("--mqtt-user"), QStringLiteral("station"),
                       QStringLiteral("--mqtt-password-file"), passwordFile} +
           more;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    return f.fileName();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the cutter receives from the demo job when nothing but the run is going on.
QByteArray quietRunFrames(const QTemporaryDir& dir, int delayMs)
{
    const QString log = dir.filePath(QStringLiteral("quiet-frames.log"));
    Cli quiet({QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"), QStringLiteral("--quiet")},
              QStringLiteral("--delay %1 --log %2").arg(delayMs).arg(log));
    EXPECT_EQ(quiet.finish(), 0) << quiet.err().toStdString();
    return readFile(log);
}

const QString kStation = QStringLiteral("kerfline/shop-1/");

bool hasEvent(const std::vector<BusWatcher::Message>& ms, const char* event)
{
    for (const auto& m : ms)
        if (m.topic == kStation + QLatin1String("event") && json(m.payload)[QStringLiteral("event")] == QLatin1String(event))
            return true;
    return false;
}

bool hasState(const std::vector<BusWatcher::Message>& ms, const char* state)
{
    for (const auto& m : ms)
        if (m.topic == kStation + QLatin1String("state") && json(m.payload)[QStringLiteral("state")] == QLatin1String(state))
            return true;
    return false;
}

// True once test() holds, checked as often as it takes; false after timeoutMs without.
bool eventually(const std::function<bool()>& test, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!test()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Station shop-1's bus, on the broker at url.
void startStation(ShopBus& bus, const QString& url)
{
    BusOptions o;
    QString error;
    ASSERT_TRUE(BusOptions::parseUrl(url, &o, &error));
    o.station = QStringLiteral("shop-1");
    ASSERT_TRUE(bus.start(o, &error)) << error.toStdString();
}

class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(broker.start(&error)) << error.toStdString();
        passwordFile = writeFile(dir, QStringLiteral("password"), kPassword.toUtf8() + "\n");
    }
    QTemporaryDir dir;
    TestBroker broker{shopUsers()};
    QString passwordFile;
};
} // namespace

TEST(BusOptions, UrlsStationsAndPasswordsAreReadStrictly)
{
    struct Case {
        const char* url;
        const char* host; // null: refused
        int port;
        bool tls;
    };
    for (const Case& c : {Case{"mqtt://broker.shop", "broker.shop", 1883, false},
                          Case{"mqtts://broker.shop", "broker.shop", 8883, true},
                          Case{"MQTT://10.0.0.5:1884", "10.0.0.5", 1884, false},
                          Case{"mqtt://[::1]:1885", "::1", 1885, false},
                          Case{"mqtt://broker.shop/", "broker.shop", 1883, false},
                          Case{"http://broker.shop", nullptr, 0, false},
                          Case{"broker.shop:1883", nullptr, 0, false},
                          Case{"mqtt://", nullptr, 0, false},
                          Case{"mqtt://user:secret@broker.shop", nullptr, 0, false},
                          Case{"mqtt://broker.shop/kerfline", nullptr, 0, false},
                          Case{"mqtt://broker.shop?x=1", nullptr, 0, false},
                          Case{"mqtt://broker.shop:0", nullptr, 0, false}}) {
        BusOptions o;
        QString error;
        const bool ok = BusOptions::parseUrl(QString::fromUtf8(c.url), &o, &error);
        EXPECT_EQ(ok, c.host != nullptr) << c.url << ": " << error.toStdString();
        if (ok && c.host) {
            EXPECT_EQ(o.host, QString::fromUtf8(c.host)) << c.url;
            EXPECT_EQ(o.port, c.port) << c.url;
            EXPECT_EQ(o.tls, c.tls) << c.url;
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.url;
        }
    }
    // A name is one topic level: nothing that reaches into other stations' topics, nothing
    // Home Assistant's ids refuse, checked whole.
    for (const char* bad : {"", "a/b", "shop+", "shop#", "two words", "x\ny", "shop-1\n", "hall.b"})
        EXPECT_FALSE(BusOptions::stationProblem(QString::fromUtf8(bad)).isEmpty()) << bad;
    EXPECT_FALSE(BusOptions::stationProblem(QString(65, QLatin1Char('a'))).isEmpty());
    for (const char* good : {"shop-1", "cutter_2-hall-B", "K"})
        EXPECT_TRUE(BusOptions::stationProblem(QString::fromUtf8(good)).isEmpty()) << good;
    EXPECT_TRUE(BusOptions::stationProblem(BusOptions::defaultStation()).isEmpty());

    QTemporaryDir dir;
    QString password, error;
    ASSERT_TRUE(BusOptions::passwordFrom(writeFile(dir, QStringLiteral("pw"), "p w\r\nsecond\n"), &password, &error));
    EXPECT_EQ(password, QStringLiteral("p w"));
    EXPECT_FALSE(BusOptions::passwordFrom(dir.filePath(QStringLiteral("none")), &password, &error));
    EXPECT_FALSE(error.isEmpty());
    // Only a plain file: a pipe would hold the start for ever, waiting for a writer. One that
    // others may read is taken, and said.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct PasswordCase {
        QString file;
        bool taken;
        bool warned;
    };
    const QString open = writeFile(dir, QStringLiteral("open"), "pw\n");
    const QString own = writeFile(dir, QStringLiteral("own"), "pw\n");
    QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const PasswordCase& c : {PasswordCase{fifo, false, false}, PasswordCase{dir.path(), false, false},
                                  PasswordCase{open, true, true}, PasswordCase{own, true, false}}) {
        QString warning;
        error.clear();
        EXPECT_EQ(BusOptions::passwordFrom(c.file, &password, &error, &warning), c.taken) << c.file.toStdString();
        EXPECT_EQ(error.isEmpty(), c.taken) << c.file.toStdString();
        EXPECT_EQ(!warning.isEmpty(), c.warned) << c.file.toStdString() << ": " << warning.toStdString();
    }
    // A URL's secret is never shown, however the URL is wrong.
    for (const char* url : {"mqtt://hall-b:s3cretPW@broker.shop", "tcp://hall-b:s3cretPW@broker.shop:1883",
                            "hall-b:s3cretPW@broker.shop", "mqtt://hall-b:s3cret@PW@broker.shop"}) {
        BusOptions o;
        EXPECT_FALSE(BusOptions::parseUrl(QString::fromUtf8(url), &o, &error)) << url;
        EXPECT_TRUE(BusOptions::hasUserInfo(QString::fromUtf8(url))) << url;
        for (const QString& said : {error, BusOptions::shownUrl(QString::fromUtf8(url))})
            EXPECT_FALSE(said.contains(QLatin1String("s3cret")) || said.contains(QLatin1String("PW"))) << said.toStdString();
    }
    qputenv("KERFLINE_MQTT_PASSWORD", "from-env");
    ASSERT_TRUE(BusOptions::passwordFrom({}, &password, &error));
    EXPECT_EQ(password, QStringLiteral("from-env"));
    qunsetenv("KERFLINE_MQTT_PASSWORD");
}

TEST(BusMessages, HomeAssistantSeesEachStationAndAStopButtonOnlyWhenAllowed)
{
    BusOptions o;
    o.station = QStringLiteral("hall_b");
    for (const bool allow : {false, true}) {
        o.allowStop = allow;
        const auto configs = BusMessages::discovery(o, QStringLiteral("1.0"));
        QStringList ids;
        for (const auto& m : configs) {
            ASSERT_TRUE(m.topic.startsWith(QLatin1String("homeassistant/"))) << m.topic.toStdString();
            // The station's own name, as an access rule with %u names it.
            EXPECT_TRUE(m.topic.contains(QLatin1String("/kerfline_hall_b/"))) << m.topic.toStdString();
            if (m.topic.startsWith(QLatin1String("homeassistant/button/"))) {
                // An empty config takes back a button announced before.
                EXPECT_EQ(m.payload.isEmpty(), !allow);
                if (allow) {
                    EXPECT_EQ(json(m.payload)[QStringLiteral("command_topic")], QLatin1String("kerfline/hall_b/stop"));
                    EXPECT_EQ(json(m.payload)[QStringLiteral("payload_press")], QLatin1String("stop"));
                }
                if (m.payload.isEmpty())
                    continue;
            }
            const QJsonObject c = json(m.payload);
            // What tells how things stand keeps the last run's end while kerfline is away;
            // what means something only while it is there goes unavailable with it.
            const bool live = m.topic.contains(QLatin1String("/running/")) || m.topic.contains(QLatin1String("/stop/"));
            EXPECT_EQ(c[QStringLiteral("availability_topic")].toString(), live ? QStringLiteral("kerfline/hall_b/online") : QString())
                << m.topic.toStdString();
            const QString component = m.topic.section(QLatin1Char('/'), 1, 1);
            EXPECT_TRUE(c[QStringLiteral("default_entity_id")].toString().startsWith(component + QLatin1String(".kerfline_hall01b_")))
                << m.payload.toStdString();
            EXPECT_EQ(c[QStringLiteral("default_entity_id")].toString().section(QLatin1Char('.'), 1),
                      c[QStringLiteral("object_id")].toString());
            ids << c[QStringLiteral("unique_id")].toString();
        }
        EXPECT_EQ(configs.size(), 5u);
        ids.removeDuplicates();
        EXPECT_EQ(ids.size(), allow ? 5 : 4) << "each entity its own id";
    }
    // Names Home Assistant would make alike stay apart, and are ids it takes.
    QStringList names;
    const QRegularExpression valid(QStringLiteral("^(?!.*__)[a-z0-9_]+(?<!_)$"));
    for (const char* station : {"a_b", "a-b", "A-b", "a-B", "ab", "a01b", "a0b", "Hall-B", "hall_b", "hall-b", "-", "_x_"}) {
        const QString name = BusOptions::entityName(QString::fromUtf8(station));
        EXPECT_TRUE(valid.match(QStringLiteral("kerfline_") + name + QStringLiteral("_state")).hasMatch()) << name.toStdString();
        names << name;
    }
    const int all = static_cast<int>(names.size());
    names.removeDuplicates();
    EXPECT_EQ(names.size(), all) << names.join(QLatin1Char(' ')).toStdString();
}

// What a dashboard reads must parse anywhere: strict UTF-8 whatever the job's name was made
// of, and the job's name alone, never the folders it sits in.
TEST(BusMessages, EveryMessageIsStrictUtf8AndNamesNoFolder)
{
    const QByteArray folder = "/home/alice/customers/acme-corp/";
    struct Case {
        const char* what;
        QString path;
    };
    const QString lone = QString::fromUtf8(folder) + QStringLiteral("bad") + QChar(0xDCFF) + QChar(0xDCFE) +
                         QStringLiteral(".bin");
    for (const Case& c : {Case{"spaced", QString::fromUtf8(folder + "order 4711.bin")},
                          Case{"bytes that are not UTF-8", QFile::decodeName(folder + "bad\xff\xfe.bin")},
                          Case{"halves of a pair", lone}}) {
        SCOPED_TRACE(c.what);
        RunModel board;
        RunModel::Command command;
        command.isCut = true;
        command.jobPath = c.path;
        command.port = QStringLiteral("COM3");
        board.begin(command, [] {});
        board.beginRecords(true, 5);
        board.setTotal(40);
        Failure cannot;
        cannot.kind = ErrorKind::CannotOpenJob;
        cannot.name = c.path;
        cannot.systemMessage = QStringLiteral("No such file");
        board.end(Outcome::fromFailure(cannot));
        board.finish();
        const RunModel::Snapshot s = board.snapshot();
        const QDateTime at = QDateTime::currentDateTimeUtc();
        for (const QByteArray& payload : {BusMessages::state(s), BusMessages::started(s, at), BusMessages::ended(s, at)}) {
            EXPECT_TRUE(QUtf8StringView(payload).isValidUtf8()) << payload.toStdString();
            EXPECT_FALSE(payload.contains("\\ud")) << payload.toStdString();
            EXPECT_FALSE(payload.contains("acme-corp")) << payload.toStdString();
            QJsonParseError e;
            QJsonDocument::fromJson(payload, &e);
            EXPECT_EQ(e.error, QJsonParseError::NoError) << payload.toStdString();
        }
        const QJsonObject end = json(BusMessages::ended(s, at));
        EXPECT_EQ(end[QStringLiteral("job")].toString(), BusMessages::wellFormed(QFileInfo(c.path).fileName()));
        EXPECT_TRUE(end[QStringLiteral("endReport")].toString().contains(end[QStringLiteral("job")].toString()))
            << end[QStringLiteral("endReport")].toString().toStdString();
    }
}

TEST_F(BusTest, ACutIsSeenWholeOnTheBroker)
{
    BusWatcher dashboard(broker.port(), QStringLiteral("dashboard"), QStringLiteral("dash"),
                         {QStringLiteral("kerfline/#"), QStringLiteral("homeassistant/#")});
    ASSERT_TRUE(dashboard.connected(10000));
    // A run long enough that a busy machine's connection comes before its end.
    Cli run(cutArgs(broker, passwordFile), QStringLiteral("--delay 150"));
    ASSERT_EQ(run.finish(), 0) << run.err().toStdString();
    // The goodbye comes last.
    ASSERT_TRUE(dashboard.waitFor([](const auto& ms) {
        return !ms.empty() && ms.back().topic == kStation + QLatin1String("online") && ms.back().payload == "false";
    }, 10000)) << run.err().toStdString();
    EXPECT_EQ(dashboard.on(kStation + QLatin1String("online")).front().payload, "true");

    const auto events = dashboard.on(kStation + QLatin1String("event"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(json(events[0].payload)[QStringLiteral("event")], QLatin1String("started"));
    EXPECT_EQ(json(events[0].payload)[QStringLiteral("job")], QLatin1String("demo.bin")) << "the name, not the folders";
    EXPECT_EQ(json(events[0].payload)[QStringLiteral("total")].toInt(), 15) << "the start tells the total";
    const QJsonObject end = json(events[1].payload);
    EXPECT_EQ(end[QStringLiteral("event")], QLatin1String("completed"));
    // The page's language unless asked: every word Chinese.
    const QString report = end[QStringLiteral("endReport")].toString();
    EXPECT_TRUE(report.startsWith(QStringLiteral("完成！")) && report.contains(QLatin1String("15")) &&
                !report.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
        << events[1].payload.toStdString();
    EXPECT_EQ(end[QStringLiteral("resumeAt")].toInt(), 0);
    // One run, one id, the journal's: a dashboard joins the events to the history's row.
    const QString runId = end[QStringLiteral("runId")].toString();
    EXPECT_EQ(json(events[0].payload)[QStringLiteral("runId")].toString(), runId);
    QProcess history;
    history.start(QStringLiteral(KERFLINE_CLI), {QStringLiteral("history"), QStringLiteral("--json")});
    ASSERT_TRUE(history.waitForFinished(30000));
    const QJsonObject row = json(history.readAllStandardOutput().split('\n').first());
    EXPECT_EQ(row[QStringLiteral("run_id")].toString(), runId) << "from the newest row of the journal";
    EXPECT_EQ(QUuid::fromString(runId).isNull(), false) << runId.toStdString();

    const auto states = dashboard.on(kStation + QLatin1String("state"));
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(json(states.front().payload)[QStringLiteral("state")], QLatin1String("running"));
    EXPECT_EQ(json(states.front().payload)[QStringLiteral("total")].toInt(), 15);
    const QJsonObject last = json(states.back().payload);
    EXPECT_EQ(last[QStringLiteral("state")], QLatin1String("completed"));
    EXPECT_EQ(last[QStringLiteral("done")].toInt(), 15);
    EXPECT_EQ(last[QStringLiteral("total")].toInt(), 15);
    EXPECT_EQ(last[QStringLiteral("percent")].toDouble(), 100.0);
    // The run changes the board some hundred times; the state goes out five times a second
    // at most (and once more at the end).
    EXPECT_LE(static_cast<qint64>(states.size()), run.ms() / 200 + 2) << "in " << run.ms() << " ms";

    int configs = 0;
    for (const auto& m : dashboard.messages())
        configs += m.topic.startsWith(QLatin1String("homeassistant/")) && m.topic.contains(QLatin1String("kerfline_shop-1"));
    EXPECT_EQ(configs, 5);
    EXPECT_FALSE(run.err().contains(QLatin1String("did not confirm"))) << run.err().toStdString();

    // In English on request, every word of it.
    Cli english(cutArgs(broker, passwordFile, {QStringLiteral("--mqtt-lang"), QStringLiteral("en")}), QString());
    ASSERT_EQ(english.finish(), 0) << english.err().toStdString();
    ASSERT_TRUE(dashboard.waitFor([](const auto& ms) {
        return std::count_if(ms.begin(), ms.end(), [](const auto& m) { return m.topic == kStation + QLatin1String("event"); }) >= 4;
    }, 10000));
    const QString englishReport =
        json(dashboard.on(kStation + QLatin1String("event"))[3].payload)[QStringLiteral("endReport")].toString();
    EXPECT_TRUE(englishReport.startsWith(QLatin1String("Done!")) && englishReport.contains(QLatin1String("15 of 15")) &&
                !englishReport.contains(QRegularExpression(QStringLiteral("\\p{Han}"))))
        << englishReport.toStdString();
}

TEST_F(BusTest, AKilledKerflineLeavesItsLastWill)
{
    BusWatcher dashboard(broker.port(), QStringLiteral("dashboard"), QStringLiteral("dash"), {QStringLiteral("kerfline/#")});
    ASSERT_TRUE(dashboard.connected(10000));
    Cli run(cutArgs(broker, passwordFile), QStringLiteral("--delay 300"));
    ASSERT_TRUE(dashboard.waitFor([](const auto& ms) { return hasState(ms, "running"); }, 10000)) << run.err().toStdString();
    run.killHard();
    ASSERT_TRUE(dashboard.waitFor([](const auto& ms) {
        return ms.back().topic == kStation + QLatin1String("online") && ms.back().payload == "false";
    }, 10000));
    // And it is kept for a dashboard that looks later.
    BusWatcher later(broker.port(), QStringLiteral("dashboard"), QStringLiteral("dash"), {kStation + QLatin1String("online")});
    ASSERT_TRUE(later.waitFor([](const auto& ms) { return !ms.empty(); }, 10000));
    EXPECT_EQ(later.messages().front().payload, "false");
    EXPECT_TRUE(later.messages().front().retained);
}

TEST_F(BusTest, AStopIsHeardWhenAllowedAndFromThoseTheAclLetsAlone)
{
    BusWatcher dashboard(broker.port(), QStringLiteral("dashboard"), QStringLiteral("dash"), {QStringLiteral("kerfline/#")});
    BusWatcher op(broker.port(), QStringLiteral("operator"), QStringLiteral("op"), {});
    ASSERT_TRUE(dashboard.connected(10000));
    ASSERT_TRUE(op.connected(10000));
    Cli run(cutArgs(broker, passwordFile, {QStringLiteral("--mqtt-allow-stop")}), QStringLiteral("--delay 300"));
    ASSERT_TRUE(dashboard.waitFor([](const auto& ms) { return hasState(ms, "running"); }, 10000)) << run.err().toStdString();
    ASSERT_TRUE(run.said(QStringLiteral("connected as shop-1"), 10000));

    const QString stop = kStation + QLatin1String("stop");
    // The dashboard may read, not stop: the broker turns it away before kerfline hears it.
    EXPECT_NE(dashboard.publish(stop, "stop"), 0);
    // Anything but the exact word is ignored, and said so; the dashboard's stop, answered
    // before this was sent, would have been heard first.
    EXPECT_EQ(op.publish(stop, "STOP please"), 0);
    ASSERT_TRUE(run.said(QStringLiteral("Ignored on the stop topic: 1 messages"), 10000)) << run.err().toStdString();
    EXPECT_FALSE(run.err().contains(QLatin1String("Stop asked"))) << run.err().toStdString();

    EXPECT_EQ(op.publish(stop, "stop"), 0);
    EXPECT_EQ(run.finish(), 130) << run.err().toStdString();
    EXPECT_TRUE(run.err().contains(QLatin1String("Stop asked over the message bus."))) << run.err().toStdString();
    ASSERT_TRUE(dashboard.waitFor([](const auto& ms) { return hasEvent(ms, "stopped"); }, 10000));
    for (const auto& m : dashboard.on(kStation + QLatin1String("event")))
        if (json(m.payload)[QStringLiteral("event")] == QLatin1String("stopped")) {
            // The job's name and where to go on, not a command line naming its folders.
            const QString resume = json(m.payload)[QStringLiteral("resume")].toString();
            EXPECT_TRUE(resume.contains(QLatin1String("demo.bin"))) << m.payload.toStdString();
            EXPECT_TRUE(resume.contains(QString::number(json(m.payload)[QStringLiteral("resumeAt")].toInt())))
                << m.payload.toStdString();
            EXPECT_FALSE(resume.contains(QLatin1Char('/'))) << m.payload.toStdString();
        }
}

TEST_F(BusTest, AStopIsIgnoredWhenNotAllowedOrKeptFromBefore)
{
    BusWatcher dashboard(broker.port(), QStringLiteral("dashboard"), QStringLiteral("dash"), {QStringLiteral("kerfline/+/state")});
    BusWatcher op(broker.port(), QStringLiteral("operator"), QStringLiteral("op"), {});
    ASSERT_TRUE(dashboard.connected(10000));
    ASSERT_TRUE(op.connected(10000));
    const QString stop = kStation + QLatin1String("stop");
    struct Case {
        bool allow;
        bool kept; // published retained before the run
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.allow ? "a stop kept from before" : "stops not allowed");
        if (c.kept) {
            ASSERT_EQ(op.publish(stop, "stop", true), 0x10) << "no one listens yet";
        }
        Cli run(cutArgs(broker, passwordFile, c.allow ? QStringList{QStringLiteral("--mqtt-allow-stop")} : QStringList{}),
                QStringLiteral("--delay 100"));
        if (!c.kept) {
            ASSERT_TRUE(dashboard.waitFor([](const auto& ms) { return hasState(ms, "running"); }, 10000));
            // Nobody listens on the stop topic while stops are not allowed.
            EXPECT_EQ(op.publish(stop, "stop"), 0x10);
        }
        EXPECT_EQ(run.finish(), 0) << run.err().toStdString();
        if (c.kept) {
            EXPECT_TRUE(run.err().contains(QLatin1String("A stop kept by the broker from before was ignored.")))
                << run.err().toStdString();
        }
    }
}

TEST_F(BusTest, ABrokerStoppedMidRunChangesNothingTheCutterGetsAndLosesNoEvent)
{
    const QByteArray quiet = quietRunFrames(dir, 100);
    ASSERT_FALSE(quiet.isEmpty());
    // A dashboard whose session the broker keeps while either is away.
    BusWatcher dashboard(broker.port(), QStringLiteral("dashboard"), QStringLiteral("dash"),
                         {QStringLiteral("kerfline/#")}, QStringLiteral("dashboard-1"));
    ASSERT_TRUE(dashboard.connected(10000));
    const QString frames = dir.filePath(QStringLiteral("frames.log"));
    const QString log = dir.filePath(QStringLiteral("run.log"));
    Cli run(cutArgs(broker, passwordFile, {QStringLiteral("--mqtt-wait"), QStringLiteral("60"), QStringLiteral("--log"), log}),
            QStringLiteral("--delay 100 --log ") + frames);
    ASSERT_TRUE(dashboard.waitFor([](const auto& ms) { return hasEvent(ms, "started") && hasState(ms, "running"); }, 10000))
        << run.err().toStdString();
    broker.stop();
    ASSERT_TRUE(run.said(QStringLiteral("not reached"), 20000)) << run.err().toStdString();
    // The run ends while the broker is away: its end waits in the queue.
    ASSERT_TRUE(eventually([&] { return readFile(log).contains("end: "); }, 30000));
    EXPECT_FALSE(hasEvent(dashboard.messages(), "completed"));
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    ASSERT_EQ(run.finish(), 0) << run.err().toStdString();
    EXPECT_FALSE(run.err().contains(QLatin1String("did not confirm"))) << run.err().toStdString();
    ASSERT_TRUE(dashboard.waitFor([](const auto& ms) { return hasEvent(ms, "completed") && hasState(ms, "completed"); }, 20000))
        << run.err().toStdString();
    EXPECT_EQ(readFile(frames), quiet);
}

TEST_F(BusTest, AWrongPasswordIsToldAndTheRunGoesOn)
{
    const QByteArray quiet = quietRunFrames(dir, 20);
    const QString frames = dir.filePath(QStringLiteral("frames.log"));
    const QString wrong = writeFile(dir, QStringLiteral("wrong"), "not-it\n");
    Cli run(cutArgs(broker, wrong, {QStringLiteral("--mqtt-wait"), QStringLiteral("1")}),
            QStringLiteral("--delay 20 --log ") + frames);
    EXPECT_EQ(run.finish(), 0) << run.err().toStdString();
    EXPECT_TRUE(run.err().contains(QLatin1String("the login was refused (Not authorized)")))
        << run.err().toStdString();
    EXPECT_TRUE(run.err().contains(QLatin1String("did not confirm 2 message(s)"))) << run.err().toStdString();
    EXPECT_FALSE(run.err().contains(kPassword)) << "no password in what is said";
    EXPECT_EQ(readFile(frames), quiet);
}

TEST_F(BusTest, AFloodOnTheStopTopicStopsNothing)
{
    const QByteArray quiet = quietRunFrames(dir, 100);
    BusWatcher op(broker.port(), QStringLiteral("operator"), QStringLiteral("op"), {});
    ASSERT_TRUE(op.connected(10000));
    const QString frames = dir.filePath(QStringLiteral("frames.log"));
    Cli run(cutArgs(broker, passwordFile, {QStringLiteral("--mqtt-allow-stop")}), QStringLiteral("--delay 100 --log ") + frames);
    ASSERT_TRUE(run.said(QStringLiteral("connected as shop-1"), 10000)) << run.err().toStdString();
    std::atomic<bool> done{false};
    std::atomic<qint64> sent{0};
    std::thread flood([&] {
        const QByteArray big(100000, 'x'); // more than kerfline takes: the broker keeps it back
        while (!done) {
            op.fire(kStation + QLatin1String("stop"), sent % 2 ? QByteArray("stop!") : big);
            ++sent;
        }
    });
    const int status = run.finish();
    done = true;
    flood.join();
    EXPECT_EQ(status, 0) << run.err().toStdString();
    EXPECT_GT(sent.load(), 1000);
    EXPECT_EQ(readFile(frames), quiet);
    // Told now and then, not once a message.
    EXPECT_LE(run.err().count(QLatin1String("Ignored on the stop topic")), 1 + run.ms() / 10000 + 1) << run.err().toStdString();
}

// A broker that does what no broker should: the run and what the cutter gets stay as in a
// quiet run, memory stays where a polite broker leaves it, and what was refused is said and
// in the exit status.
TEST(HostileBroker, ChangesNothingTheCutterGetsAndCannotGrowMemory)
{
    QTemporaryDir dir;
    const QByteArray quiet = quietRunFrames(dir, 20);
    ASSERT_FALSE(quiet.isEmpty());
    struct Row {
        const char* what;
        FakeBroker::Act act;
        bool allowStop;
        int status;
        const char* said; // on stderr, or null
        int delayMs = 20; // the cutter's, each answer: how long the broker has
    };
    const Row polite{"a polite broker", FakeBroker::Act::Polite, true, 0, "connected as shop-1"};
    qint64 politePeak = 0;
    for (const Row& r : {polite,
                         Row{"stop without allow-stop", FakeBroker::Act::StopUnasked, false, 0, "sent without being asked"},
                         Row{"stop on another topic", FakeBroker::Act::StopElsewhere, true, 0, "sent without being asked"},
                         Row{"a 256 MB header", FakeBroker::Act::HugeHeader, false, 0, "over the 4096 asked for"},
                         Row{"a QoS 1 flood that is never read", FakeBroker::Act::QosFloodUnread, true, 0,
                             "at QoS 1 what was asked at QoS 0", 300},
                         Row{"a PUBACK with 0x87", FakeBroker::Act::PubackRefused, false, 4, "refused"},
                         Row{"a SUBACK refused", FakeBroker::Act::SubackRefused, true, 4, "refused the stop topic"}}) {
        SCOPED_TRACE(r.what);
        FakeBroker broker(r.act, "shop-1");
        QString error;
        ASSERT_TRUE(broker.start(&error)) << error.toStdString();
        const QString frames = dir.filePath(QStringLiteral("frames.log"));
        QFile::remove(frames);
        QStringList args{QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"),
                         QStringLiteral("--quiet"), QStringLiteral("--mqtt"), broker.url(),
                         QStringLiteral("--mqtt-station"), QStringLiteral("shop-1"), QStringLiteral("--mqtt-wait"),
                         QStringLiteral("2")};
        if (r.allowStop)
            args << QStringLiteral("--mqtt-allow-stop");
        Cli run(args, QStringLiteral("--delay %1 --log ").arg(r.delayMs) + frames);
        qint64 peak = 0;
        EXPECT_EQ(run.finishWatchingMemory(&peak), r.status) << run.err().toStdString();
        EXPECT_EQ(readFile(frames), quiet);
        EXPECT_FALSE(run.err().contains(QLatin1String("Stop asked"))) << run.err().toStdString();
        if (r.said) {
            EXPECT_TRUE(run.err().contains(QLatin1String(r.said))) << run.err().toStdString();
        }
        if (r.act == FakeBroker::Act::Polite)
            politePeak = peak;
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak - politePeak, 10 * 1024) << "KiB over a polite broker's run";
    }
}

// A broker that breaks every link right after taking it is tried less and less often, as one
// that refuses is.
TEST(HostileBroker, ALinkBrokenAtOnceIsRetriedLessAndLessOften)
{
    FakeBroker broker(FakeBroker::Act::BrokenAfterAccept, "shop-1");
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    RunModel board;
    ShopBus bus(board);
    ASSERT_NO_FATAL_FAILURE(startStation(bus, broker.url()));
    ASSERT_TRUE(eventually([&] { return broker.connections() >= 1; }, 10000));
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(eventually([&] { return broker.connections() >= 3; }, 20000));
    // 1 s, then 2 s, each after the link's 0.2 s; tried every second, it would be 2.4 s.
    EXPECT_GE(t.elapsed(), 3200);
    bus.stop();
}

// The README's sample access rules let a station publish all it publishes, Home Assistant's
// configs among them, and only the foremen say stop.
TEST(Bus, TheReadmesAccessRulesMatchWhatIsPublished)
{
    QFile readme(QStringLiteral(KERFLINE_README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    QString acl;
    bool in = false;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("A sample Mosquitto ACL")))
            in = true;
        else if (in && line.startsWith(QLatin1String("    ")))
            acl += line.mid(4) + QLatin1Char('\n');
        else if (in && !acl.isEmpty())
            break;
    }
    ASSERT_TRUE(acl.contains(QLatin1String("pattern"))) << acl.toStdString();
    TestBroker broker({{QStringLiteral("hall-b"), kPassword, {}},
                       {QStringLiteral("dashboard"), QStringLiteral("dash"), {}},
                       {QStringLiteral("foreman"), QStringLiteral("fore"), {}}});
    broker.setAcl(acl);
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    BusWatcher dashboard(broker.port(), QStringLiteral("dashboard"), QStringLiteral("dash"),
                         {QStringLiteral("kerfline/#"), QStringLiteral("homeassistant/#")});
    BusWatcher foreman(broker.port(), QStringLiteral("foreman"), QStringLiteral("fore"), {});
    ASSERT_TRUE(dashboard.connected(10000));
    ASSERT_TRUE(foreman.connected(10000));
    QTemporaryDir dir;
    const QString passwordFile = writeFile(dir, QStringLiteral("password"), kPassword.toUtf8());
    QFile::setPermissions(passwordFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Cli run({QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"), QStringLiteral("--quiet"),
             QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--mqtt-station"), QStringLiteral("hall-b"),
             QStringLiteral("--mqtt-user"), QStringLiteral("hall-b"), QStringLiteral("--mqtt-password-file"), passwordFile,
             QStringLiteral("--mqtt-allow-stop")},
            QStringLiteral("--delay 300"));
    ASSERT_TRUE(run.said(QStringLiteral("connected as hall-b"), 10000)) << run.err().toStdString();
    ASSERT_TRUE(dashboard.waitFor([](const auto& ms) {
        return std::count_if(ms.begin(), ms.end(), [](const auto& m) {
                   return m.topic.startsWith(QLatin1String("homeassistant/")) && !m.payload.isEmpty();
               }) == 5;
    }, 10000));
    EXPECT_NE(dashboard.publish(QStringLiteral("kerfline/hall-b/stop"), "stop"), 0) << "a dashboard only reads";
    EXPECT_EQ(foreman.publish(QStringLiteral("kerfline/hall-b/stop"), "stop"), 0);
    EXPECT_EQ(run.finish(), 130) << run.err().toStdString();
    EXPECT_FALSE(run.err().contains(QLatin1String("refused"))) << run.err().toStdString();
}

TEST(Bus, TlsTrustsTheShopsAuthorityAndNoOther)
{
    QTemporaryDir dir;
    const auto openssl = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("openssl"), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("other")})
        openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=%1").arg(ca), QStringLiteral("-keyout"), ca + QStringLiteral(".key"),
                 QStringLiteral("-out"), ca + QStringLiteral(".pem")});
    openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
             QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"), QStringLiteral("server.key"),
             QStringLiteral("-out"), QStringLiteral("server.csr")});
    writeFile(dir, QStringLiteral("san.ext"), "subjectAltName=IP:127.0.0.1\n");
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
             QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
             QStringLiteral("san.ext"), QStringLiteral("-out"), QStringLiteral("server.pem")});
    TestBroker broker({}, QStringLiteral("listener %1 127.0.0.1\ncertfile %2\nkeyfile %3\n")
                              .arg(QStringLiteral("%1"), dir.filePath(QStringLiteral("server.pem")),
                                   dir.filePath(QStringLiteral("server.key"))));
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    const QString url = QStringLiteral("mqtts://127.0.0.1:%1").arg(broker.port());
    // A trusted broker is waited for as long as a busy machine may take over the handshake (the
    // tool ends as soon as it is confirmed); an untrusted one is never reached, so briefly.
    for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("other")}) {
        Cli run({QStringLiteral("console"), QStringLiteral("set-origin"), QStringLiteral("--port"), QStringLiteral("sim"),
                 QStringLiteral("--mqtt"), url, QStringLiteral("--mqtt-ca"), dir.filePath(ca + QStringLiteral(".pem")),
                 QStringLiteral("--mqtt-wait"), ca == QLatin1String("ca") ? QStringLiteral("30") : QStringLiteral("2")},
                {});
        EXPECT_EQ(run.finish(), 0) << run.err().toStdString();
        if (ca == QLatin1String("ca")) {
            EXPECT_TRUE(run.err().contains(QLatin1String("connected as"))) << run.err().toStdString();
            EXPECT_FALSE(run.err().contains(QLatin1String("did not confirm"))) << run.err().toStdString();
        } else {
            EXPECT_FALSE(run.err().contains(QLatin1String("connected as"))) << run.err().toStdString();
            EXPECT_TRUE(run.err().contains(QLatin1String("not reached"))) << run.err().toStdString();
        }
    }
    // Without --mqtt-ca, the system's authorities: here the one OpenSSL is told is the system's.
    Cli system({QStringLiteral("console"), QStringLiteral("set-origin"), QStringLiteral("--port"), QStringLiteral("sim"),
                QStringLiteral("--mqtt"), url, QStringLiteral("--mqtt-wait"), QStringLiteral("30")},
               {}, {QStringLiteral("SSL_CERT_FILE=") + dir.filePath(QStringLiteral("ca.pem"))});
    EXPECT_EQ(system.finish(), 0) << system.err().toStdString();
    EXPECT_TRUE(system.err().contains(QLatin1String("connected as"))) << system.err().toStdString();
    // mqtt-ca wants mqtts.
    Cli plain({QStringLiteral("console"), QStringLiteral("set-origin"), QStringLiteral("--port"), QStringLiteral("sim"),
               QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--mqtt-ca"), dir.filePath(QStringLiteral("ca.pem"))},
              {});
    EXPECT_EQ(plain.finish(), 2) << plain.err().toStdString();
}

TEST(ShopBusQueue, WhatTheRunSaysWhileTheBrokerIsAwayWaitsBoundedAndInOrder)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("test"));
    TestBroker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    {
        // A dashboard subscribed before: the broker keeps its session while it is away.
        BusWatcher before(broker.port(), {}, {}, {QStringLiteral("kerfline/#")}, QStringLiteral("dashboard-q"));
        ASSERT_TRUE(before.connected(10000));
    }
    broker.stop();
    RunModel board;
    ShopBus bus(board);
    ASSERT_NO_FATAL_FAILURE(startStation(bus, broker.url()));
    // More commands than the queue holds, each a start and an end.
    const int commands = static_cast<int>(ShopBus::kMaxQueued) / 2 + 3;
    for (int i = 0; i < commands; ++i) {
        board.begin({}, [] {});
        board.beginRecords(false);
        Outcome stopped;
        stopped.status = Outcome::Status::Stopped;
        board.end(stopped);
        board.finish();
    }
    EXPECT_EQ(bus.status().dropped, 6);
    EXPECT_EQ(bus.status().queued, static_cast<qint64>(ShopBus::kMaxQueued));
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    EXPECT_EQ(bus.flush(30000), 0);
    BusWatcher dashboard(broker.port(), {}, {}, {QStringLiteral("kerfline/#")}, QStringLiteral("dashboard-q"));
    // Everything kept arrives, in order.
    ASSERT_TRUE(dashboard.waitFor([&](const auto& ms) {
        return std::count_if(ms.begin(), ms.end(), [](const auto& m) {
                   return m.topic == kStation + QLatin1String("event");
               }) >= static_cast<long>(ShopBus::kMaxQueued);
    }, 10000));
    const auto events = dashboard.on(kStation + QLatin1String("event"));
    ASSERT_EQ(events.size(), ShopBus::kMaxQueued);
    // The oldest were dropped: the first kept is the fourth command's start.
    EXPECT_EQ(json(events.front().payload)[QStringLiteral("run")].toInt(), 4);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const QJsonObject e = json(events[i].payload);
        EXPECT_EQ(e[QStringLiteral("run")].toInt(), 4 + static_cast<int>(i / 2)) << i;
        EXPECT_EQ(e[QStringLiteral("event")], i % 2 ? QLatin1String("stopped") : QLatin1String("started")) << i;
    }
    bus.stop();
}

namespace {
// The time the bus's connect time-out, back-off and a link's hold read, moved by the test.
class SetClock {
public:
    MsClock clock()
    {
        return [this] {
            ++m_reads;
            return m_ms.load();
        };
    }
    void set(qint64 ms)
    {
        m_ms = ms;
        m_reads = 0;
    }
    // The bus has gone round its loop with the time set, so whatever it does at that time is
    // done (it reads the time at most three times between a try and telling its status).
    bool seen() { return eventually([this] { return m_reads >= 4; }, 10000); }
    // The same, from now: after a status is seen, the bus still sets its next try by the time.
    bool settled()
    {
        m_reads = 0;
        return seen();
    }

private:
    std::atomic<qint64> m_ms{0};
    std::atomic<int> m_reads{0};
};

// A bus of station shop-1 on its own clock, keeping every status it tells.
struct ClockedBus {
    RunModel board;
    ShopBus bus{board};
    SetClock time;
    std::mutex mutex;
    std::vector<ShopBus::Status> told;

    explicit ClockedBus(const QString& url)
    {
        bus.setClock(time.clock());
        bus.setStatusSink([this](const ShopBus::Status& s) {
            std::lock_guard lock(mutex);
            told.push_back(s);
        });
        startStation(bus, url);
    }
    ~ClockedBus() { bus.stop(); }
    // Each status told differs from the one before: nothing is told for nothing.
    bool toldOnlyChanges()
    {
        std::lock_guard lock(mutex);
        return std::adjacent_find(told.begin(), told.end()) == told.end();
    }
    // How often the status turned to connected.
    int toldConnected()
    {
        std::lock_guard lock(mutex);
        int times = 0;
        for (std::size_t i = 0; i < told.size(); ++i)
            times += told[i].link == ShopBus::Link::Connected && (i == 0 || told[i - 1].link != ShopBus::Link::Connected);
        return times;
    }
    // The status is that, and the bus has done all it does at this time.
    bool is(ShopBus::Link link, int retryS = 0)
    {
        return eventually([&] { return bus.status().link == link && bus.status().retryS == retryS; }, 10000) &&
               time.settled();
    }
};
} // namespace

// A link that holds is left alone however long it lives: the connect time-out is for a
// connection under way, and the status says "connected" once.
TEST(ShopBusClock, AHeldLinkIsToldConnectedOnce)
{
    TestBroker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    ClockedBus station(broker.url());
    ASSERT_TRUE(station.is(ShopBus::Link::Connected));
    for (const qint64 at : {qint64(BusOptions{}.connectTimeoutMs) + 1, qint64(ShopBus::kStableMs) + 1, qint64(3600000)}) {
        station.time.set(at);
        ASSERT_TRUE(station.time.seen());
        EXPECT_EQ(station.bus.status().link, ShopBus::Link::Connected) << at;
    }
    EXPECT_EQ(station.toldConnected(), 1);
    EXPECT_TRUE(station.toldOnlyChanges());
}

// Each try comes when the status said it would, no sooner and no later: 1 s after the first,
// then twice as long each time, up to 30 s.
TEST(ShopBusClock, TriesComeWhenTheBackOffSays)
{
    // A port held and never listened on: refused, and no other test can take it meanwhile.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    ClockedBus station(QStringLiteral("mqtt://127.0.0.1:%1").arg(ntohs(address.sin_port)));
    ASSERT_TRUE(station.is(ShopBus::Link::Unreachable, 1));
    qint64 at = 0;
    for (const int waitS : {1, 2, 4, 8, 16}) {
        SCOPED_TRACE(waitS);
        at += waitS * 1000;
        station.time.set(at - 1);
        ASSERT_TRUE(station.time.seen());
        EXPECT_EQ(station.bus.status().retryS, waitS) << "tried before its time";
        station.time.set(at);
        EXPECT_TRUE(station.is(ShopBus::Link::Unreachable, std::min(waitS * 2, ShopBus::kMaxRetryMs / 1000)));
    }
}

// A broker back with nothing kept (killed, its saved state gone) gets its next try when the
// back-off says, and is told the state, the station's presence and its discovery again.
TEST(ShopBusClock, ABrokerBackEmptyIsToldEverythingAgainAtItsTry)
{
    TestBroker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    ClockedBus station(broker.url());
    ASSERT_TRUE(station.is(ShopBus::Link::Connected));
    {
        BusWatcher before(broker.port(), {}, {}, {QStringLiteral("kerfline/#")});
        ASSERT_TRUE(before.waitFor([](const auto& ms) { return hasState(ms, "idle"); }, 10000));
    }
    broker.kill();
    QFile::remove(broker.path(QStringLiteral("mosquitto.db")));
    ASSERT_TRUE(station.is(ShopBus::Link::Unreachable, 1));
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    station.time.set(999);
    ASSERT_TRUE(station.time.seen());
    EXPECT_NE(station.bus.status().link, ShopBus::Link::Connected) << "tried before its time";
    station.time.set(1000);
    ASSERT_TRUE(station.is(ShopBus::Link::Connected));
    // Whether they reach a watcher as they go or as the broker kept them depends on who comes
    // first; once one has seen them, the broker keeps them for the next.
    const auto told = [](bool kept) {
        return [kept](const std::vector<BusWatcher::Message>& ms) {
            const auto has = [&](const auto& test) {
                return std::any_of(ms.begin(), ms.end(), [&](const auto& m) { return (m.retained || !kept) && test(m); });
            };
            return hasState(ms, "idle") && has([](const auto& m) { return m.topic == kStation + QLatin1String("state"); }) &&
                   has([](const auto& m) { return m.topic == kStation + QLatin1String("online") && m.payload == "true"; }) &&
                   has([](const auto& m) { return m.topic.startsWith(QLatin1String("homeassistant/")); });
        };
    };
    BusWatcher after(broker.port(), {}, {}, {QStringLiteral("#")});
    ASSERT_TRUE(after.waitFor(told(false), 10000));
    BusWatcher later(broker.port(), {}, {}, {QStringLiteral("#")});
    EXPECT_TRUE(later.waitFor(told(true), 10000));
}

// A link that held 30 s starts the back-off anew when it breaks; one that broke sooner goes on
// doubling from where the failed tries before it left it.
TEST(ShopBusClock, OnlyALinkThatHeldStartsTheBackOffAnew)
{
    for (const auto& [heldMs, retryS] : {std::pair{qint64(ShopBus::kStableMs) - 1, 4}, std::pair{qint64(ShopBus::kStableMs) + 1, 1}}) {
        SCOPED_TRACE(heldMs);
        // Two failed tries first (the broker away), so the back-off has grown.
        TestBroker broker;
        QString error;
        ASSERT_TRUE(broker.start(&error)) << error.toStdString();
        ClockedBus station(broker.url());
        ASSERT_TRUE(station.is(ShopBus::Link::Connected));
        broker.kill();
        ASSERT_TRUE(station.is(ShopBus::Link::Unreachable, 1));
        station.time.set(1000);
        ASSERT_TRUE(station.is(ShopBus::Link::Unreachable, 2));
        ASSERT_TRUE(broker.start(&error)) << error.toStdString();
        station.time.set(3000);
        ASSERT_TRUE(station.is(ShopBus::Link::Connected));
        station.time.set(3000 + heldMs);
        ASSERT_TRUE(station.time.seen());
        broker.kill();
        EXPECT_TRUE(station.is(ShopBus::Link::Unreachable, retryS));
    }
}

// The shop's history: three stations cut while the historian is killed and started again;
// every run of every station is in its database once, with its outcome. What is not a
// station's well-formed event is counted and kept out, and one over the size asked for never
// reaches it.
TEST(Historian, KeepsEveryRunOfEveryStationOnceThroughAKill)
{
    TestBroker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("shop.sqlite"));
    const QStringList historianArgs{QStringLiteral("historian"), QStringLiteral("--mqtt"), broker.url(),
                                    QStringLiteral("--db"), db};
    const auto runs = [&](const char* state) {
        History history(db);
        qint64 n = 0;
        for (const HistoryRow& r : history.rows({}, 0, 100))
            n += r.state == QLatin1String(state);
        return n;
    };
    auto first = std::make_unique<Cli>(historianArgs, QString());
    ASSERT_TRUE(first->said(QStringLiteral("recording the stations' runs"), 10000)) << first->err().toStdString();
    const auto station = [&](const char* name, const char* sim) {
        return std::make_unique<Cli>(QStringList{QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"),
                                                 QStringLiteral("--quiet"), QStringLiteral("--no-journal"),
                                                 QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--mqtt-station"),
                                                 QLatin1String(name)},
                                     QLatin1String(sim));
    };
    auto a = station("a", "--delay 150");                     // completes
    auto b = station("b", "--silent-from 5");                 // held, then stopped
    auto c = station("c", "--delay 150 --hang-up-after 8");   // the line fails
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs("running") == 3; }, 15000)) << first->err().toStdString();
    first->killHard();
    first->finish();
    b->interrupt();
    EXPECT_EQ(a->finish(), 0) << a->err().toStdString();
    EXPECT_EQ(b->finish(), 130) << b->err().toStdString();
    EXPECT_EQ(c->finish(), 1) << c->err().toStdString();

    // Not a station's events, while the historian is away: kept for it by the broker all the
    // same.
    BusWatcher junk(broker.port(), {}, {}, {});
    ASSERT_TRUE(junk.connected(10000));
    const QByteArray event = R"({"event":"started","runId":"JUNK","command":"cut","job":"x.bin","port":"sim",)"
                             R"("done":0,"total":9,"startAt":1,"at":"2026-12-18T10:00:00.000Z")";
    EXPECT_EQ(junk.publish(QStringLiteral("kerfline/d/event"), "not json"), 0);
    EXPECT_EQ(junk.publish(QStringLiteral("kerfline/d/event"), R"({"event":"started"})"), 0);
    EXPECT_EQ(junk.publish(QStringLiteral("kerfline/no.dots/event"), event + "}"), 0);
    EXPECT_EQ(junk.publish(QStringLiteral("kerfline/d/online"), "maybe"), 0);
    EXPECT_EQ(junk.publish(QStringLiteral("kerfline/d/event"),
                           event + R"(,"endReport":")" + QByteArray(5000, 'x') + R"("})"), 0);
    // Last, a well-formed start of station z: the broker hands the historian what it kept in
    // order, so once z is in the history, everything before it has been looked at.
    EXPECT_EQ(junk.publish(QStringLiteral("kerfline/z/event"), event + "}"), 0);

    Cli second(historianArgs, QString());
    ASSERT_TRUE(second.said(QStringLiteral("with what came while away"), 10000)) << second.err().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs("running") == 1 && runs("completed") == 1; }, 15000))
        << second.err().toStdString();
    second.interrupt();
    EXPECT_EQ(second.finish(), 0);
    EXPECT_TRUE(second.err().contains(QStringLiteral("4 ignored"))) << second.err().toStdString();

    History history(db);
    std::map<QString, QString> outcomes;
    for (const HistoryRow& r : history.rows({}, 0, 100))
        EXPECT_TRUE(outcomes.emplace(r.station, r.state).second) << "twice: " << r.station.toStdString();
    EXPECT_EQ(outcomes, (std::map<QString, QString>{{QStringLiteral("a"), QStringLiteral("completed")},
                                                     {QStringLiteral("b"), QStringLiteral("stopped")},
                                                     {QStringLiteral("c"), QStringLiteral("failed")},
                                                     {QStringLiteral("z"), QStringLiteral("running")}}));
}

// A broker that restarts: keeping its sessions (stopped as a service manager stops it, with
// persistence), the historian goes on with what came meanwhile; killed with its saved state
// gone, it kept none, and the historian says so, subscribes again and records.
TEST(Historian, SaysWhatARestartedBrokerLost)
{
    TestBroker broker;
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("shop.sqlite"));
    Cli historian({QStringLiteral("historian"), QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--db"), db},
                  QString());
    ASSERT_TRUE(historian.said(QStringLiteral("recording the stations' runs"), 10000)) << historian.err().toStdString();
    broker.stop();
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    ASSERT_TRUE(historian.said(QStringLiteral("with what came while away"), 20000)) << historian.err().toStdString();
    EXPECT_FALSE(historian.err().contains(QStringLiteral("kept no session")));
    broker.kill();
    QFile::remove(broker.path(QStringLiteral("mosquitto.db"))); // what it had saved goes too
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    ASSERT_TRUE(historian.said(QStringLiteral("kept no session for the historian"), 20000)) << historian.err().toStdString();
    Cli station({QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"), QStringLiteral("--quiet"),
                 QStringLiteral("--no-journal"), QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--mqtt-station"),
                 QStringLiteral("a")},
                QString());
    EXPECT_EQ(station.finish(), 0) << station.err().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return History(db).totals({}).completed == 1; }, 10000));
    historian.interrupt();
    EXPECT_EQ(historian.finish(), 0);
}
