// Job reading, the engine's own cost per record, and a paced run on the virtual cutter.
#include "canceltoken.h"
#include "console.h"
#include "cutrun.h"
#include "jobpicture.h"
#include "previewbuilder.h"
#include "jobreader.h"
#include "messages.h"
#include "portlink.h"
#include "runsession.h"
#include "virtualcutter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
// A job of n records: half two-value, a quarter four-value, a quarter skipped.
QString writeJob(const QString& path, qint64 n)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray chunk;
    auto put = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        chunk.append(b, 4);
    };
    put(static_cast<quint32>(n));
    for (qint64 i = 0; i < n; ++i) {
        const auto v = static_cast<quint32>(i);
        switch (i % 4) {
        case 0: case 2: put(1); put(v); put(v); break;
        case 1: put(2); put(v); put(v); put(v); put(v); break;
        default: put(9); break;
        }
        if (chunk.size() > (1 << 20)) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
    // On the disk before anything is measured: writing back 120 MB meanwhile costs the
    // readers a third of their speed.
    f.flush();
    ::fsync(f.handle());
    return path;
}

QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

const QString& bigJob()
{
    static const QString path = writeJob(tempDir().filePath(QStringLiteral("big.bin")), 10'000'000);
    return path;
}

// Resident memory from /proc/self/status, in bytes (Linux): "VmRSS:" now, "VmHWM:" the peak
// since resetPeakMemory().
double statusBytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::strlen(key))) * 1024.0;
    return 0;
}
void resetPeakMemory()
{
    std::ofstream(std::string("/proc/self/clear_refs")) << "5";
}

// Runs pass over the big job as often as the benchmark asks, reporting bytes a second, the
// peak resident memory and how far it grew past where it started. pass returns the bytes it
// read, or -1 when it did not get through the job.
template <typename Pass> void measureBigJob(benchmark::State& state, Pass pass)
{
    const QString& path = bigJob();
    const double before = statusBytes("VmRSS:");
    resetPeakMemory();
    qint64 bytes = 0;
    for (auto _ : state) {
        const qint64 read = pass(path);
        if (read < 0)
            state.SkipWithError("job not read whole");
        bytes += std::max<qint64>(read, 0);
    }
    state.SetBytesProcessed(bytes);
    state.counters["peak_rss_MB"] = statusBytes("VmHWM:") / 1e6;
    state.counters["growth_MB"] = (statusBytes("VmHWM:") - before) / 1e6;
}

// The same over a reader opened on the job; pass says whether it read the job whole.
template <typename Pass> void measureJobPass(benchmark::State& state, Pass pass)
{
    measureBigJob(state, [&](const QString& path) -> qint64 {
        JobReader reader;
        reader.open(path, nullptr);
        return pass(reader) ? reader.fileSize() : -1;
    });
}

void BM_CheckJob(benchmark::State& state)
{
    measureJobPass(state, [](JobReader& reader) {
        return checkJob(reader).verdict == JobCheck::Verdict::Complete;
    });
}
BENCHMARK(BM_CheckJob)->Unit(benchmark::kMillisecond);

void BM_ReadRecords(benchmark::State& state)
{
    measureJobPass(state, [](JobReader& reader) {
        qint32 count = 0;
        reader.readHeader(&count);
        JobRecord r;
        qint64 sum = 0, records = 0;
        while (reader.next(r)) {
            sum += r.coords[0];
            ++records;
        }
        benchmark::DoNotOptimize(sum);
        return records == count;
    });
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

// The preview of the whole job for a panel of 800 x 600, check included.
void BM_PreviewWholeJob(benchmark::State& state)
{
    measureBigJob(state, [](const QString& path) -> qint64 {
        PictureRequest request;
        request.path = path;
        request.area = QSize(800, 600);
        const PicturePtr picture = buildPicture(request);
        return picture->drawable() ? picture->check.fileSize : -1;
    });
}
BENCHMARK(BM_PreviewWholeJob)->Unit(benchmark::kMillisecond);

// While the preview of the big job builds on its thread, the event loop keeps turning: the
// longest gap between ticks of a 10 ms timer.
void BM_EventLoopWhilePreviewBuilds(benchmark::State& state)
{
    const QString& path = bigJob();
    double worstGapMs = 0;
    for (auto _ : state) {
        PreviewBuilder builder;
        QEventLoop loop;
        QObject::connect(&builder, &PreviewBuilder::built, &loop, &QEventLoop::quit);
        QTimer ticks;
        QElapsedTimer sinceTick;
        double gap = 0;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            gap = std::max(gap, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        ticks.start(10);
        sinceTick.start();
        PictureRequest request;
        request.path = path;
        request.area = QSize(800, 600);
        builder.request(request);
        loop.exec();
        worstGapMs = std::max(worstGapMs, gap);
    }
    state.counters["longest_gap_ms"] = worstGapMs;
}
BENCHMARK(BM_EventLoopWhilePreviewBuilds)->Iterations(10)->Unit(benchmark::kMillisecond);

// A line that answers every read at once with a reply saying "taken" then "done".
class InstantLine : public ByteLink {
public:
    void write(QByteArrayView) override {}
    qint64 readFrom(quint8* buffer, qint64 n, QByteArrayView, QByteArray*) override
    {
        static const quint8 taken[8] = {0xFE, 0xFE, 0xFE, 0x68, 1, 0, 1, 0x16};
        static const quint8 done[8] = {0xFE, 0xFE, 0xFE, 0x68, 1, 1, 2, 0x16};
        std::memcpy(buffer, (m_second = !m_second) ? taken : done, static_cast<size_t>(n));
        return n;
    }
    QString name() const override { return QStringLiteral("memory"); }

private:
    bool m_second = false;
};

void BM_EngineCostPerRecord(benchmark::State& state)
{
    static const QString path = writeJob(tempDir().filePath(QStringLiteral("1m.bin")), 1'000'000);
    LinkEvents events;
    SilentBeeper beeper;
    CancelToken cancel;
    qint64 records = 0;
    for (auto _ : state) {
        JobReader reader;
        reader.open(path, nullptr);
        qint32 count = 0;
        reader.readHeader(&count);
        InstantLine line;
        CutRun run({path, {}, 5.0f, true, {}}, events, beeper, cancel);
        const Outcome o = run.runRecords(reader, count, line);
        if (!o.completed())
            state.SkipWithError("run failed");
        records += count;
    }
    state.SetItemsProcessed(records);
    state.counters["per_record"] = benchmark::Counter(
        static_cast<double>(records), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineCostPerRecord)->Unit(benchmark::kMillisecond);

// Sounds nothing but takes as long as a tone would, to the tenth of a millisecond: a plain
// sleep would add its own lateness to every tone.
class TimedBeeper : public Beeper {
public:
    void Beep(int, int ms) override
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::this_thread::sleep_until(end - std::chrono::microseconds(300));
        while (std::chrono::steady_clock::now() < end) {
        }
    }
};

// A run paced at 9600 baud by a cutter in mode, against the limit and the floor below; the
// pauses the cutter makes inside its replies are added to both.
void pacedRun(benchmark::State& state, CutterMode mode)
{
    const int records = static_cast<int>(state.range(0));
    const QString path = writeJob(tempDir().filePath(QStringLiteral("paced.bin")), records);
    mode.paced = true;
    mode.record = false;
    VirtualCutter cutter(mode);
    cutter.start();
    // The limit: bytes on the wire at 960 bytes a second, plus two 10 ms tones per frame.
    // The line overlaps the second reply block with the first tone, so the floor that a
    // perfect host could reach is: frame and block one on the wire, the longer of block two
    // and the first tone, then the second tone.
    double limitMs = 0;
    double floorMs = 0;
    int replies = 0;
    for (int i = 0; i < records; ++i) {
        const int frame = i % 4 == 1 ? 23 : i % 4 == 3 ? 0 : 15;
        if (!frame)
            continue;
        limitMs += (frame + 16) / 0.96 + 20;
        floorMs += (frame + 8) / 0.96 + std::max(8 / 0.96, 10.0) + 10;
        for (int block = 0; block < 2; ++block)
            if (mode.pausesReply(++replies)) {
                limitMs += mode.pauseMs;
                floorMs += mode.pauseMs;
            }
    }
    LinkEvents events;
    TimedBeeper beeper;
    CancelToken cancel;
    // The median of several runs: a virtual machine's hiccups fall on one run, not on all.
    std::vector<double> runs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = CutRun({path, cutter.devicePath(), 11.5f, false, {}}, events, beeper,
                                 cancel)
                              .run();
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (o.completedWithFaults() || !o.completed()) {
            static std::string why;
            why = "paced run failed: " + OperatorText::endReport(o).toStdString();
            state.SkipWithError(why.c_str());
        }
    }
    std::sort(runs.begin(), runs.end());
    const double ms = runs[runs.size() / 2];
    state.counters["ms_per_record"] = ms / records;
    state.counters["limit_ms_per_record"] = limitMs / records;
    state.counters["over_limit_pct"] = (ms / limitMs - 1.0) * 100.0;
    state.counters["over_floor_pct"] = (ms / floorMs - 1.0) * 100.0;
    state.counters["best_over_floor_pct"] = (runs.front() / floorMs - 1.0) * 100.0;
    state.counters["worst_over_floor_pct"] = (runs.back() / floorMs - 1.0) * 100.0;
}
void BM_PacedRun(benchmark::State& state)
{
    pacedRun(state, {});
}
BENCHMARK(BM_PacedRun)->Arg(100)->Iterations(5)->Unit(benchmark::kMillisecond);

// The same run on a line that pauses 150 ms inside every ninth reply (first and second
// replies in turn), after its status byte: what comes late is never read as the next reply,
// and the host waits no longer than the pauses themselves, which it partly overlaps.
void BM_PacedRunWithPauses(benchmark::State& state)
{
    CutterMode mode;
    mode.pauseFirst = 9;
    mode.pauseEvery = 9;
    mode.pauseAfterByte = 7;
    mode.pauseMs = 150;
    pacedRun(state, mode);
}
BENCHMARK(BM_PacedRunWithPauses)->Arg(100)->Iterations(5)->Unit(benchmark::kMillisecond);
// The same paced run through a station's session, with its journal kept and without, in
// turn, in one process: what keeping the place costs the run. The journal is written on a
// thread of its own, at most four times a second.
void BM_PacedRunJournal(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    const QString path = writeJob(tempDir().filePath(QStringLiteral("journalled.bin")), records);
    CutterMode mode;
    mode.paced = true;
    mode.record = false;
    VirtualCutter cutter(mode);
    cutter.start();
    const QString journalPath = tempDir().filePath(QStringLiteral("journal.sqlite"));
    RunSession kept({QStringLiteral("bench"), QStringLiteral("bench"), journalPath, nullptr});
    RunSession unkept({QStringLiteral("bench"), QStringLiteral("bench"), QString(), nullptr});
    LinkEvents events;
    TimedBeeper beeper;
    std::vector<double> with, without;
    bool journal = false;
    for (auto _ : state) {
        journal = !journal;
        RunSession& session = journal ? kept : unkept;
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = session.run(RunRequest::cutOf({path, cutter.devicePath(), 11.5f, false, {}}),
                                      events, beeper);
        (journal ? with : without)
            .push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!o.completed() || o.completedWithFaults())
            state.SkipWithError("paced run failed");
    }
    if (!kept.journal().flush(5000)) {
        state.SkipWithError("the journal was not kept");
        return;
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["without_ms"] = median(without);
    state.counters["with_ms"] = median(with);
    state.counters["journal_cost_pct"] = (median(with) / median(without) - 1.0) * 100.0;
}
BENCHMARK(BM_PacedRunJournal)->Arg(100)->Iterations(20)->Unit(benchmark::kMillisecond);

// From a stop request to the command's end, while it waits for the cutter: a console command
// on a cutter that never answers (0), a cut on one that answers each frame after 300 ms (1).
// The request falls at a different moment of the wait each time; median and worst reported.
void BM_StopLatency(benchmark::State& state)
{
    const bool cut = state.range(0) == 1;
    const QString path = writeJob(tempDir().filePath(QStringLiteral("stop.bin")), 100);
    CutterMode mode;
    mode.reply = cut ? CutterMode::Reply::Normal : CutterMode::Reply::Silent;
    mode.delayMs = cut ? 300 : 0;
    LinkEvents events;
    SilentBeeper beeper;
    std::vector<double> latencies;
    int round = 0;
    for (auto _ : state) {
        VirtualCutter cutter(mode);
        cutter.start();
        CancelToken cancel;
        std::chrono::steady_clock::time_point requested;
        std::thread stopper([&] {
            cutter.waitForFrames(cut ? 2 : 1, 5000);
            std::this_thread::sleep_for(std::chrono::milliseconds(7 * (round % 17)));
            requested = std::chrono::steady_clock::now();
            cancel.request();
        });
        const Outcome o =
            cut ? CutRun({path, cutter.devicePath(), 5.0f, false, {}}, events, beeper, cancel).run()
                : SendConsoleCommand(kSetOrigin, cutter.devicePath(), events, beeper, cancel);
        const auto ended = std::chrono::steady_clock::now();
        stopper.join();
        if (o.status != Outcome::Status::Stopped)
            state.SkipWithError("the command did not stop");
        latencies.push_back(std::chrono::duration<double, std::milli>(ended - requested).count());
        ++round;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["worst_ms"] = latencies.back();
}
BENCHMARK(BM_StopLatency)->Arg(0)->Arg(1)->Iterations(34)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
