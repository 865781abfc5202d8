// A paced run on the virtual cutter with a page watching it, against the same run without:
// the page's cost to the run, and how late the page hears of each step, with the pendant left
// alone or under attack. Then what an attack gets: codes looked at a second, and the memory a
// ping flood costs the idle dialog.
#include "canceltoken.h"
#include "crowd.h"
#include "cutrun.h"
#include "mixedjob.h"
#include "pendant.h"
#include "runmodel.h"
#include "trace.h"
#include "virtualcutter.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
constexpr const char* kCode = "5544332211667788";

// When each count of records done was reached in the run.
class StepTimes : public LinkEvents {
public:
    void remaining(qint64 count, qint64 total) override
    {
        std::lock_guard lock(m_mutex);
        m_at.resize(static_cast<size_t>(total) + 1);
        m_at[static_cast<size_t>(total - count)] = Clock::now();
    }
    Clock::time_point at(qint64 done)
    {
        std::lock_guard lock(m_mutex);
        return done < static_cast<qint64>(m_at.size()) ? m_at[static_cast<size_t>(done)] : Clock::time_point{};
    }

private:
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_at;
};

// A page as the browser runs it: signed in, its WebSocket open, the preview fetched twice
// a second while a job runs. Lives on a thread of its own.
class Page : public QObject {
public:
    explicit Page(QUrl base) : m_base(std::move(base)) {}
    void open()
    {
        QNetworkRequest login(m_base.resolved(QUrl(QStringLiteral("/api/login"))));
        login.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply* r = m_net.post(login, QByteArray("code=") + kCode);
        QEventLoop wait;
        connect(r, &QNetworkReply::finished, &wait, &QEventLoop::quit);
        wait.exec();
        m_cookie = r->rawHeader("Set-Cookie").split(';').first();
        m_token = QJsonDocument::fromJson(r->readAll()).object().value(QStringLiteral("token")).toString().toLatin1();
        r->deleteLater();
        QUrl live = m_base.resolved(QUrl(QStringLiteral("/api/live?token=") + QString::fromLatin1(m_token)));
        live.setScheme(QStringLiteral("ws"));
        QNetworkRequest ws(live);
        ws.setRawHeader("Cookie", m_cookie);
        ws.setRawHeader("Origin", m_base.toString(QUrl::RemovePath).toUtf8());
        m_ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(m_ws, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            std::lock_guard lock(m_mutex);
            m_heard.push_back({o.value(QStringLiteral("done")).toInteger(), Clock::now()});
        });
        m_ws->open(ws);
        m_previews.setInterval(500);
        connect(&m_previews, &QTimer::timeout, this, [this] {
            QNetworkRequest p(m_base.resolved(QUrl(QStringLiteral("/api/preview.png"))));
            p.setRawHeader("Cookie", m_cookie);
            p.setRawHeader("X-CSRF-Token", m_token);
            QNetworkReply* reply = m_net.get(p);
            connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        });
        m_previews.start();
    }
    std::vector<std::pair<qint64, Clock::time_point>> heard()
    {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }

private:
    QUrl m_base;
    QByteArray m_cookie;
    QByteArray m_token;
    QNetworkAccessManager m_net{this};
    QWebSocket* m_ws = nullptr; // made on the page's thread
    QTimer m_previews{this};
    std::mutex m_mutex;
    std::vector<std::pair<qint64, Clock::time_point>> m_heard;
};

QHostAddress loopback(int n)
{
    return QHostAddress(quint32((127u << 24) | quint32(n)));
}

// A session of the pendant on this port: its cookie ("name=value") and its token.
std::pair<QByteArray, QByteArray> signIn(quint16 port)
{
    QTcpSocket s;
    connectFrom(s, port);
    s.write(requestText(port, "POST", "/api/login", {}, QByteArray("code=") + kCode));
    QByteArray pending;
    const Answer a = readAnswer(s, pending);
    return {a.header("Set-Cookie").split(';').first(), a.json().value(QStringLiteral("token")).toString().toLatin1()};
}

// What the pendant suffers while the page watches a run.
enum Attack { None, SlotsHeld, WrongCodes, PingFlood };

std::unique_ptr<Crowd> attack(Attack kind, quint16 port)
{
    std::vector<Crowd::Group> groups;
    switch (kind) {
    case None:
        return nullptr;
    case SlotsHeld: // from one address and from many: idle, crawling and busy
        groups.push_back({loopback(2), 300, Crowd::Kind::Idle});
        for (int i = 0; i < 12; ++i)
            groups.push_back({loopback(10 + i), 8, i % 2 ? Crowd::Kind::Slow : Crowd::Kind::Busy});
        return std::make_unique<Crowd>(port, groups);
    case WrongCodes:
        for (int i = 0; i < 16; ++i)
            groups.push_back({loopback(20 + i), 8, Crowd::Kind::WrongCode});
        groups.push_back({loopback(40), 40, Crowd::Kind::WrongCode});
        return std::make_unique<Crowd>(port, groups);
    case PingFlood: {
        const auto [cookie, token] = signIn(port);
        return std::make_unique<Crowd>(port, std::vector<Crowd::Group>{{loopback(50), 4, Crowd::Kind::PingFlood}},
                                       cookie, token);
    }
    }
    return nullptr;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs alternate: without the page, with it (and the attack), without, ...; the medians of
// each compared.
void BM_PacedRunWatchedByAPage(benchmark::State& state)
{
    const auto kind = static_cast<Attack>(state.range(1));
    QTemporaryDir dir;
    const int records = static_cast<int>(state.range(0));
    const QString job = writeMixedJob(dir.filePath(QStringLiteral("watched.bin")), records);
    CutterMode mode;
    mode.paced = true;
    mode.record = false;
    VirtualCutter cutter(mode);
    cutter.start();

    RunModel board;
    Pendant pendant(board);
    PendantOptions options;
    options.code = QString::fromLatin1(kCode);
    QString error;
    if (!pendant.start(options, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QThread pageThread;
    pageThread.start();
    auto* page = new Page(pendant.url());
    page->moveToThread(&pageThread);
    QMetaObject::invokeMethod(page, [page] { page->open(); }, Qt::BlockingQueuedConnection);

    std::vector<double> alone, watched, latencies;
    double attackAnswers = 0, attackReopened = 0, flooded = 0;
    bool withPage = false;
    SilentBeeper beeper;
    for (auto _ : state) {
        CancelToken cancel;
        StepTimes steps;
        if (withPage)
            board.begin({true, job, cutter.devicePath(), 11.5f, 1, false, 0, {}}, [] {});
        const size_t heardBefore = page->heard().size();
        const std::unique_ptr<Crowd> crowd = withPage ? attack(kind, static_cast<quint16>(pendant.url().port())) : nullptr;
        const auto start = Clock::now();
        const Outcome o = CutRun({job, cutter.devicePath(), 11.5f, false, {}}, steps, beeper,
                                 cancel, withPage ? &board : nullptr)
                              .run();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!o.completed() || o.counts.unacknowledged())
            state.SkipWithError("paced run failed");
        (withPage ? watched : alone).push_back(ms);
        if (crowd) {
            attackAnswers += crowd->answered();
            attackReopened += crowd->reopened();
            flooded += double(crowd->flooded());
        }
        if (withPage) {
            board.finish();
            const auto heard = page->heard();
            for (size_t i = heardBefore; i < heard.size(); ++i) {
                const auto [done, when] = heard[i];
                const Clock::time_point stepAt = steps.at(done);
                if (done > 0 && stepAt != Clock::time_point{})
                    latencies.push_back(std::chrono::duration<double, std::milli>(when - stepAt).count());
            }
        }
        withPage = !withPage;
    }
    QMetaObject::invokeMethod(page, [page] { delete page; }, Qt::BlockingQueuedConnection);
    pageThread.quit();
    pageThread.wait();
    if (alone.empty() || watched.empty() || latencies.empty()) {
        state.SkipWithError("too few runs");
        return;
    }
    state.counters["alone_ms"] = median(alone);
    state.counters["watched_ms"] = median(watched);
    state.counters["slower_pct"] = (median(watched) / median(alone) - 1.0) * 100.0;
    state.counters["heard_median_ms"] = median(latencies);
    state.counters["heard_worst_ms"] = *std::max_element(latencies.begin(), latencies.end());
    state.counters["updates"] = static_cast<double>(latencies.size());
    // That the attack was at work: answers it got, connections it had closed, pings sent.
    const double runs = double(watched.size());
    state.counters["attack_answers_per_run"] = attackAnswers / runs;
    state.counters["attack_closed_per_run"] = attackReopened / runs;
    state.counters["flooded_mb_per_run"] = flooded / runs / 1e6;
}
BENCHMARK(BM_PacedRunWatchedByAPage)
    ->ArgNames({"records", "attack"})
    ->ArgsProduct({{100}, {None, SlotsHeld, WrongCodes, PingFlood}})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Codes the pendant looks at a second from as many addresses as an attacker may have, each
// with so many connections (a connection tries one code at a time, an address has 8 places
// at most), each trying as fast as it is answered; and so how long guessing its own code
// would take.
void BM_CodesLookedAtASecond(benchmark::State& state)
{
    RunModel board;
    Pendant pendant(board);
    PendantOptions options;
    QString error;
    if (!pendant.start(options, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const quint16 port = static_cast<quint16>(pendant.url().port());
    const int addresses = static_cast<int>(state.range(0));
    const int connections = static_cast<int>(state.range(1));
    std::vector<Crowd::Group> groups;
    for (int i = 0; i < addresses; ++i)
        groups.push_back({loopback(0x100 + i), connections, Crowd::Kind::WrongCode});
    double rate = 0;
    for (auto _ : state) {
        Crowd crowd(port, groups);
        const qint64 before = pendant.wrongCodes();
        QElapsedTimer clock;
        clock.start();
        std::this_thread::sleep_for(std::chrono::seconds(20)); // the attack goes on: how far it gets
        rate = double(pendant.wrongCodes() - before) * 1000.0 / double(clock.elapsed());
    }
    const double codes = std::pow(10.0, double(pendant.code().size()));
    state.counters["codes_per_s"] = rate;
    state.counters["years_to_guess"] = codes / 2 / rate / (365.25 * 24 * 3600);
}
BENCHMARK(BM_CodesLookedAtASecond)
    ->ArgNames({"addresses", "connections"})
    ->ArgsProduct({{16, 256}, {1, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Requests the pendant answers a second at most, from busy connections on four threads: a
// ceiling on the codes it could look at from any number of addresses.
void BM_RequestsASecondAtMost(benchmark::State& state)
{
    RunModel board;
    Pendant pendant(board);
    QString error;
    if (!pendant.start({}, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const quint16 port = static_cast<quint16>(pendant.url().port());
    double rate = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Crowd>> crowds;
        for (int c = 0; c < 4; ++c)
            crowds.push_back(std::make_unique<Crowd>(
                port, std::vector<Crowd::Group>{{loopback(0x200 + c), 8, Crowd::Kind::Busy}}));
        QElapsedTimer clock;
        clock.start();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        int answered = 0;
        for (const auto& crowd : crowds)
            answered += crowd->answered();
        rate = answered * 1000.0 / double(clock.elapsed());
    }
    state.counters["requests_per_s"] = rate;
    state.counters["years_to_guess_at_this_rate"] =
        std::pow(10.0, double(pendant.code().size())) / 2 / rate / (365.25 * 24 * 3600);
}
BENCHMARK(BM_RequestsASecondAtMost)->Iterations(1)->Unit(benchmark::kSecond);
#ifdef KERFLINE_DIALOG
double rssMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// The idle dialog serving its pendant, flooded with pings by a signed-in peer for range(0)
// seconds: how much more memory it takes at the worst, and how much it keeps once the flood
// is over.
void BM_PingFloodAgainstTheIdleDialog(benchmark::State& state)
{
    QProcess dialog;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KERFLINE_PENDANT_CODE"), QString::fromLatin1(kCode));
    dialog.setProcessEnvironment(env);
    dialog.setReadChannel(QProcess::StandardError);
    dialog.start(QStringLiteral(KERFLINE_DIALOG),
                 {QStringLiteral("--no-settings"), QStringLiteral("--pendant"), QStringLiteral("127.0.0.1:0")});
    QByteArray said;
    const QRegularExpression link(QStringLiteral("pendant at http://127\\.0\\.0\\.1:(\\d+)/"));
    QRegularExpressionMatch m;
    while (!(m = link.match(QString::fromUtf8(said))).hasMatch() && dialog.waitForReadyRead(20000))
        said += dialog.readAllStandardError();
    if (!m.hasMatch()) {
        state.SkipWithError("the dialog did not serve its pendant");
        return;
    }
    const quint16 port = static_cast<quint16>(m.captured(1).toUInt());
    const qint64 pid = dialog.processId();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // settled, idle
    const double idle = rssMb(pid);
    double peak = idle, flooded = 0;
    for (auto _ : state) {
        const auto [cookie, token] = signIn(port);
        Crowd flood(port, {{loopback(60), 4, Crowd::Kind::PingFlood}}, cookie, token);
        const auto end = Clock::now() + std::chrono::seconds(state.range(0));
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            peak = std::max(peak, rssMb(pid));
        }
        flooded = double(flood.flooded());
    }
    std::this_thread::sleep_for(std::chrono::seconds(5)); // the flood over
    const double after = rssMb(pid);
    dialog.terminate();
    dialog.waitForFinished(10000);
    state.counters["idle_mb"] = idle;
    state.counters["peak_growth_mb"] = peak - idle;
    state.counters["kept_after_mb"] = after - idle;
    state.counters["flooded_mb"] = flooded / 1e6;
}
BENCHMARK(BM_PingFloodAgainstTheIdleDialog)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);
#endif
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
