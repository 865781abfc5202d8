// The message bus's cost to a paced run: the same run with the board published to a local
// Mosquitto, alternating with runs without, and again with the broker stalled (SIGSTOP), away
// (nothing listening) and with its stop topic flooded, once with the machine's cores shared as
// they come and once with the run on one core and the flood on the other. Then the shop at
// scale: many stations publishing a run's state at their real rate to one broker, and what
// the broker takes.
#include "broker.h"
#include "history.h"
#include "canceltoken.h"
#include "cutrun.h"
#include "mixedjob.h"
#include "runmodel.h"
#include "shopbus.h"
#include "trace.h"
#include "virtualcutter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The broker's processor time so far, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(')').last().trimmed().split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

enum Broker { Listening, Stalled, Away, Flooded, FloodedOneCore };

// Pins a thread (0: the calling one) or a process to one core.
void pin(pid_t who, int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(who, sizeof set, &set);
}

void BM_PacedRunPublishing(benchmark::State& state)
{
    const auto kind = static_cast<Broker>(state.range(1));
    const bool flooded = kind == Flooded || kind == FloodedOneCore;
    // The run, the cutter and the bus on core 0, which nothing else wants; the broker and the
    // flood on core 1 (threads made from here on start where their maker is).
    if (kind == FloodedOneCore)
        pin(0, 0);
    QTemporaryDir dir;
    const int records = static_cast<int>(state.range(0));
    const QString job = writeMixedJob(dir.filePath(QStringLiteral("published.bin")), records);
    CutterMode mode;
    mode.paced = true;
    mode.record = false;
    VirtualCutter cutter(mode);
    cutter.start();

    TestBroker broker;
    QString error;
    if (kind != Away && !broker.start(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    RunModel board;
    ShopBus bus(board);
    BusOptions options;
    BusOptions::parseUrl(broker.url(), &options, &error);
    options.station = QStringLiteral("bench");
    options.allowStop = flooded;
    bus.start(options, &error);
    std::unique_ptr<BusWatcher> flooder;
    std::atomic<bool> flooding{flooded};
    std::atomic<qint64> junk{0};
    std::thread flood;
    if (kind != Away && bus.flush(10000) != 0) {
        state.SkipWithError("the broker did not take the first messages");
        return;
    }
    if (kind == Stalled)
        broker.pause(true);
    if (flooded) {
        if (kind == FloodedOneCore)
            pin(static_cast<pid_t>(broker.pid()), 1);
        flooder = std::make_unique<BusWatcher>(broker.port(), QString(), QString(), QStringList{});
        flooder->connected(10000);
        flood = std::thread([&] {
            if (kind == FloodedOneCore)
                pin(0, 1);
            while (flooding) {
                flooder->fire(QStringLiteral("kerfline/bench/stop"), QByteArray("junk"));
                ++junk;
            }
        });
    }

    std::vector<double> alone, published;
    bool withBus = false;
    SilentBeeper beeper;
    for (auto _ : state) {
        CancelToken cancel;
        LinkEvents events;
        if (withBus)
            board.begin({true, job, cutter.devicePath(), 11.5f, 1, false, 0, {}}, [] {});
        const auto start = Clock::now();
        const Outcome o = CutRun({job, cutter.devicePath(), 11.5f, false, {}}, events, beeper, cancel,
                                 withBus ? &board : nullptr).run();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!o.completed() || o.counts.unacknowledged())
            state.SkipWithError("paced run failed");
        (withBus ? published : alone).push_back(ms);
        if (withBus)
            board.finish();
        withBus = !withBus;
    }
    flooding = false;
    if (flood.joinable())
        flood.join();
    if (kind == Stalled)
        broker.pause(false);
    if (alone.empty() || published.empty()) {
        state.SkipWithError("too few runs");
        return;
    }
    state.counters["alone_ms"] = median(alone);
    state.counters["published_ms"] = median(published);
    state.counters["slower_pct"] = (median(published) / median(alone) - 1.0) * 100.0;
    state.counters["over_floor_pct"] = (median(published) / pacedFloorMs(records) - 1.0) * 100.0;
    state.counters["junk_sent_per_run"] = double(junk) / double(published.size());
    state.counters["queued_at_end"] = double(bus.status().queued);
}
BENCHMARK(BM_PacedRunPublishing)
    ->ArgNames({"records", "broker"})
    ->ArgsProduct({{100}, {Listening, Stalled, Away, Flooded, FloodedOneCore}})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Stations publishing to one broker as their runs go: each a board fed a record every
// recordMs (a 9600-baud run's pace), its bus publishing the state at most five times a second.
// A dashboard subscribed to every station's state measures what arrives, and for every change
// how long until a state telling it arrived (the state being paced, about half its interval
// on average).
void BM_ShopOfStations(benchmark::State& state)
{
    const int stations = static_cast<int>(state.range(0));
    constexpr int kRecordMs = 28;
    constexpr int kSeconds = 20;
    TestBroker broker({}, QStringLiteral("max_connections -1\n"));
    QString error;
    if (!broker.start(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    struct Station {
        RunModel board;
        std::unique_ptr<ShopBus> bus;
    };
    std::vector<std::unique_ptr<Station>> shop;
    for (int i = 0; i < stations; ++i) {
        auto s = std::make_unique<Station>();
        s->bus = std::make_unique<ShopBus>(s->board);
        BusOptions o;
        BusOptions::parseUrl(broker.url(), &o, &error);
        o.station = QStringLiteral("s%1").arg(i);
        s->bus->start(o, &error);
        shop.push_back(std::move(s));
    }
    // When each station reached each count, for the dashboard's latency.
    std::mutex timesMutex;
    std::vector<std::map<qint64, Clock::time_point>> reached(static_cast<size_t>(stations));
    std::vector<double> latencies;
    std::atomic<qint64> received{0};
    BusWatcher dashboard(broker.port(), {}, {}, {QStringLiteral("kerfline/+/state")});
    if (!dashboard.connected(20000)) {
        state.SkipWithError("the dashboard did not connect");
        return;
    }
    for (auto& s : shop)
        if (s->bus->flush(20000) != 0) {
            state.SkipWithError("a station did not reach the broker");
            return;
        }
    const double cpuBefore = cpuSeconds(broker.pid());
    for (auto _ : state) {
        const std::size_t seenBefore = dashboard.messages().size();
        for (auto& s : shop) {
            s->board.begin({true, QStringLiteral("job.bin"), QStringLiteral("sim"), 1.0f, 1, false, 0, {}}, [] {});
            s->board.beginRecords(true);
            s->board.setTotal(1000000);
        }
        const auto start = Clock::now();
        qint64 done = 0;
        while (Clock::now() - start < std::chrono::seconds(kSeconds)) {
            ++done;
            for (int i = 0; i < stations; ++i) {
                Station& s = *shop[static_cast<size_t>(i)];
                s.board.recordRead(false);
                s.board.frameOut(done, QByteArrayView("frame"));
                s.board.frameSent();
                s.board.frameAcknowledged();
                s.board.repliesIn(RunModel::Done::Yes);
                {
                    std::lock_guard lock(timesMutex);
                    reached[static_cast<size_t>(i)][done] = Clock::now();
                }
                s.board.remaining(1000000 - done, 1000000);
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(kRecordMs * (done + 1)));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Each change (a station reaching a count) is heard when the first state telling it
        // or a later count arrives: from the change to that message.
        const auto messages = dashboard.messages();
        std::vector<std::vector<std::pair<qint64, Clock::time_point>>> heard(static_cast<size_t>(stations));
        for (std::size_t k = seenBefore; k < messages.size(); ++k) {
            const auto& m = messages[k];
            const int station = m.topic.section(QLatin1Char('/'), 1, 1).mid(1).toInt();
            const qint64 n = QJsonDocument::fromJson(m.payload).object()[QStringLiteral("done")].toInteger();
            heard[static_cast<size_t>(station)].emplace_back(n, m.at);
        }
        std::lock_guard lock(timesMutex);
        for (int i = 0; i < stations; ++i) {
            const auto& told = heard[static_cast<size_t>(i)];
            std::size_t next = 0;
            for (const auto& [n, at] : reached[static_cast<size_t>(i)]) {
                while (next < told.size() && told[next].first < n)
                    ++next;
                if (next == told.size())
                    break; // the run's last changes, never told before it ended
                latencies.push_back(std::chrono::duration<double, std::milli>(told[next].second - at).count());
            }
        }
        received += static_cast<qint64>(messages.size() - seenBefore);
        state.counters["states_per_s"] = double(messages.size() - seenBefore) / seconds;
        state.counters["broker_cpu_pct"] = (cpuSeconds(broker.pid()) - cpuBefore) / seconds * 100.0;
    }
    for (auto& s : shop)
        s->bus->stop();
    if (latencies.empty()) {
        state.SkipWithError("nothing arrived");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["latency_median_ms"] = latencies[latencies.size() / 2];
    state.counters["latency_p99_ms"] = latencies[latencies.size() * 99 / 100];
    state.counters["records_per_s_each"] = 1000.0 / kRecordMs;
}
// Each simulated station holds three descriptors, and the library waits with select(): a
// process of them stays under its 1024.
BENCHMARK(BM_ShopOfStations)->Arg(200)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond);

// The shop's historian (kerfline-cli historian) under 200 stations, each starting and ending
// 20 runs as fast as the broker takes their events (a broker keeping all it is sent for the
// historian): from the first event to the last run in the history, the events it records a
// second, and its share of a core.
void BM_HistorianOfAShop(benchmark::State& state)
{
    constexpr int kStations = 200;
    constexpr int kRuns = 20 * kStations;
    TestBroker broker({}, QStringLiteral("max_queued_messages 0\n"));
    QString error;
    if (!broker.start(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("shop.sqlite"));
    QProcess historian;
    historian.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    historian.start(QStringLiteral(KERFLINE_CLI), {QStringLiteral("historian"), QStringLiteral("--mqtt"), broker.url(),
                                                   QStringLiteral("--db"), db});
    if (!historian.waitForStarted(10000)) {
        state.SkipWithError("no historian");
        return;
    }
    BusWatcher stations(broker.port(), {}, {}, {});
    if (!stations.connected(10000)) {
        state.SkipWithError("the stations did not connect");
        return;
    }
    // The historian is listening once an event it is sent is in its history.
    const auto completed = [&] { return History(db).totals({}).completed; };
    const auto event = [](int station, qint64 run, const char* what) {
        QJsonObject o{{QStringLiteral("event"), QLatin1String(what)},
                      {QStringLiteral("runId"), QStringLiteral("run-%1-%2").arg(station).arg(run)},
                      {QStringLiteral("command"), QStringLiteral("cut")},
                      {QStringLiteral("job"), QStringLiteral("job-%1.bin").arg(run % 50)},
                      {QStringLiteral("port"), QStringLiteral("/dev/ttyUSB0")},
                      {QStringLiteral("done"), 900},
                      {QStringLiteral("total"), 900},
                      {QStringLiteral("startAt"), 1},
                      {QStringLiteral("size"), 5},
                      {QStringLiteral("endReport"), QStringLiteral("完成！")},
                      {QStringLiteral("resumeAt"), 0},
                      {QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (completed() == 0 && Clock::now() < deadline)
        stations.publish(QStringLiteral("kerfline/s0/event"), event(0, 0, "completed"));
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds(historian.processId());
        const qint64 before = completed();
        const auto start = Clock::now();
        qint64 runs = 0;
        while (runs < kRuns) {
            const int station = int(runs % kStations);
            const QString topic = QStringLiteral("kerfline/s%1/event").arg(station);
            stations.publish(topic, event(station, runs + 1, "started"));
            stations.publish(topic, event(station, runs + 1, "completed"));
            ++runs;
        }
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (completed() < before + runs && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (completed() < before + runs)
            state.SkipWithError(qPrintable(QStringLiteral("the historian recorded %1 of %2 runs").arg(completed() - before).arg(runs)));
        state.counters["events_per_s"] = 2.0 * double(runs) / seconds;
        state.counters["historian_cpu_pct"] = (cpuSeconds(historian.processId()) - cpuBefore) / seconds * 100.0;
    }
    historian.terminate();
    historian.waitForFinished(10000);
}
BENCHMARK(BM_HistorianOfAShop)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
