// A paced run on the virtual cutter with a page watching it, against the same run without:
// the page's cost to the run, and how late the page hears of each step.
#include "canceltoken.h"
#include "cutrun.h"
#include "mixedjob.h"
#include "pendant.h"
#include "runboard.h"
#include "trace.h"
#include "virtualcutter.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <mutex>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
constexpr const char* kCode = "55554444";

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
        r->deleteLater();
        QUrl live = m_base.resolved(QUrl(QStringLiteral("/api/live")));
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
    QNetworkAccessManager m_net{this};
    QWebSocket* m_ws = nullptr; // made on the page's thread
    QTimer m_previews{this};
    std::mutex m_mutex;
    std::vector<std::pair<qint64, Clock::time_point>> m_heard;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs alternate: without the page, with it, without, ...; the medians of each compared.
void BM_PacedRunWatchedByAPage(benchmark::State& state)
{
    QTemporaryDir dir;
    const int records = static_cast<int>(state.range(0));
    const QString job = writeMixedJob(dir.filePath(QStringLiteral("watched.bin")), records);
    CutterMode mode;
    mode.paced = true;
    mode.record = false;
    VirtualCutter cutter(mode);
    cutter.start();

    RunBoard board;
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
    bool withPage = false;
    SilentBeeper beeper;
    for (auto _ : state) {
        CancelToken cancel;
        StepTimes steps;
        EventFanOut events{&steps};
        const auto record = std::make_shared<RunRecord>();
        if (withPage) {
            events.add(board);
            board.begin({true, job, cutter.devicePath(), 11.5f, 1, false}, record, [] {});
        }
        const size_t heardBefore = page->heard().size();
        const auto start = Clock::now();
        const Outcome o = CutRun({job, cutter.devicePath(), 11.5f, false, {}}, events, beeper,
                                 cancel, record.get())
                              .run();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!o.completed() || o.counts.unacknowledged())
            state.SkipWithError("paced run failed");
        (withPage ? watched : alone).push_back(ms);
        if (withPage) {
            board.end();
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
}
BENCHMARK(BM_PacedRunWatchedByAPage)->Arg(100)->Iterations(10)->Unit(benchmark::kMillisecond);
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
