// What the dialog's panels cost a run: the same unpaced cut on the virtual cutter with the
// log panel open and closed, in alternation.
#include "events.h"
#include "kerflinedlg.h"
#include "mixedjob.h"
#include "remembered.h"
#include "virtualcutter.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

namespace {
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_UnpacedRunWithTheLogOpenAndClosed(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString job = writeMixedJob(dir.filePath(QStringLiteral("job.bin")), 6000);
    CutterMode mode;
    mode.record = false;
    VirtualCutter cutter(mode);
    cutter.start();
    SilentBeeper beeper;
    CkerflineDlg dlg;
    dlg.setBeeper(beeper);
    dlg.show();
    dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(job);
    dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"))->setEditText(cutter.devicePath());
    dlg.findChild<QLineEdit*>(QStringLiteral("sizeEdit"))->setText(QStringLiteral("11.5"));
    auto* cut = dlg.findChild<QPushButton*>(QStringLiteral("cutPerformButton"));
    auto* log = dlg.findChild<QPushButton*>(QStringLiteral("logToggle"));
    QTimer answer; // the completion box
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    answer.start(5);

    auto run = [&](bool logOpen) {
        if (log->isChecked() != logOpen) {
            log->click();
            QTest::qWait(500); // the operator opens the log, then starts the run
        }
        QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
        QElapsedTimer clock;
        clock.start();
        cut->click();
        finished.wait(60000);
        return clock.nsecsElapsed() / 1e6;
    };
    std::vector<double> closed, open;
    bool openFirst = false; // alternate, so neither gains from going first
    for (auto _ : state) {
        if (openFirst)
            open.push_back(run(true));
        closed.push_back(run(false));
        if (!openFirst)
            open.push_back(run(true));
        openFirst = !openFirst;
    }
    state.counters["closed_ms"] = median(closed);
    state.counters["open_ms"] = median(open);
    state.counters["open_over_closed_pct"] = (median(open) / median(closed) - 1.0) * 100.0;
}
BENCHMARK(BM_UnpacedRunWithTheLogOpenAndClosed)->Iterations(12)->Unit(benchmark::kMillisecond);
// A run paced at 9600 baud in the dialog, keeping its place in the settings as it goes (1) or
// not (0), in alternation: each against the least the line allows.
void BM_PacedRunKeepingItsPlace(benchmark::State& state)
{
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    constexpr int kRecords = 150;
    const QString job = writeMixedJob(dir.filePath(QStringLiteral("paced.bin")), kRecords);
    CutterMode mode;
    mode.paced = true;
    mode.record = false;
    VirtualCutter cutter(mode);
    cutter.start();
    SilentBeeper beeper;
    CkerflineDlg dlg;
    dlg.setBeeper(beeper);
    dlg.show();
    dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(job);
    dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"))->setEditText(cutter.devicePath());
    dlg.findChild<QLineEdit*>(QStringLiteral("sizeEdit"))->setText(QStringLiteral("11.5"));
    auto* cut = dlg.findChild<QPushButton*>(QStringLiteral("cutPerformButton"));
    QTimer answer; // the completion box
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    answer.start(5);
    std::vector<double> kept, notKept;
    bool keep = false;
    for (auto _ : state) {
        Remembered::setEnabled(keep);
        QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
        QElapsedTimer clock;
        clock.start();
        cut->click();
        finished.wait(60000);
        (keep ? kept : notKept).push_back(clock.nsecsElapsed() / 1e6);
        keep = !keep;
    }
    Remembered::setEnabled(false);
    const double floor = pacedFloorMs(kRecords);
    state.counters["keeping_over_floor_pct"] = (median(kept) / floor - 1.0) * 100.0;
    state.counters["not_keeping_over_floor_pct"] = (median(notKept) / floor - 1.0) * 100.0;
}
BENCHMARK(BM_PacedRunKeepingItsPlace)->Iterations(12)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kerfline"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
