// How long Beep(2000, 10) takes against its 10 ms, and how soon its first samples reach the
// device. Without a sound card it measures a null sink (ALSA's file plugin over null), which
// shows our own overhead but not a card's latency.
#include "systembeeper.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {
void BM_Beep10ms(benchmark::State& state)
{
    SystemBeeper& beeper = systemBeeper();
    beeper.Beep(2000, 10); // opens the device once, outside the measurement
    if (!beeper.lastTiming().played) {
        state.SkipWithError("no sound device");
        return;
    }
    double total = 0, first = 0;
    for (auto _ : state) {
        beeper.Beep(2000, 10);
        const auto t = beeper.lastTiming();
        total += t.totalMs;
        first += t.toFirstSampleMs;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["call_ms"] = total / n;
    state.counters["over_10ms"] = total / n - 10.0;
    state.counters["to_first_sample_ms"] = first / n;
}
BENCHMARK(BM_Beep10ms)->Unit(benchmark::kMillisecond)->Iterations(50);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Try the real default device first; fall back to a null sink so the figures exist.
    SystemBeeper probe;
    probe.Beep(2000, 1);
    if (!probe.lastTiming().played) {
        const QString conf = dir.filePath(QStringLiteral("asound.conf"));
        QFile f(conf);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("pcm.!default { type file slave { pcm { type null } } file \"%1\" "
                               "format \"raw\" }\n")
                    .arg(dir.filePath(QStringLiteral("tones.raw")))
                    .toUtf8());
        f.close();
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(conf));
        std::fprintf(stderr, "no sound device: measuring a null sink\n");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
