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

// The dialog with a job and a virtual cutter in its fields, whose completion box closes
// itself; run() cuts the job once and gives how long it took, in milliseconds.
class DialogOnACutter {
public:
    DialogOnACutter(const QString& job, CutterMode mode) : m_cutter(unrecorded(mode))
    {
        m_cutter.start();
        m_dlg.setBeeper(m_beeper);
        m_dlg.show();
        m_dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(job);
        m_dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"))->setEditText(m_cutter.devicePath());
        m_dlg.findChild<QLineEdit*>(QStringLiteral("sizeEdit"))->setText(QStringLiteral("11.5"));
        QObject::connect(&m_answer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->accept();
        });
        m_answer.start(5);
    }
    CkerflineDlg& dialog() { return m_dlg; }
    double run()
    {
        QSignalSpy finished(&m_dlg, &CkerflineDlg::commandFinished);
        QElapsedTimer clock;
        clock.start();
        m_dlg.findChild<QPushButton*>(QStringLiteral("cutPerformButton"))->click();
        finished.wait(60000);
        return clock.nsecsElapsed() / 1e6;
    }

private:
    static CutterMode unrecorded(CutterMode mode)
    {
        mode.record = false;
        return mode;
    }
    VirtualCutter m_cutter;
    SilentBeeper m_beeper;
    CkerflineDlg m_dlg;
    QTimer m_answer;
};

void BM_UnpacedRunWithTheLogOpenAndClosed(benchmark::State& state)
{
    QTemporaryDir dir;
    DialogOnACutter bench(writeMixedJob(dir.filePath(QStringLiteral("job.bin")), 6000), {});
    auto* log = bench.dialog().findChild<QPushButton*>(QStringLiteral("logToggle"));
    auto run = [&](bool logOpen) {
        if (log->isChecked() != logOpen) {
            log->click();
            QTest::qWait(500); // the operator opens the log, then starts the run
        }
        return bench.run();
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

// A run paced at 9600 baud in the dialog, keeping its place in the settings as it goes or not,
// in alternation: each against the least the line allows.
void BM_PacedRunKeepingItsPlace(benchmark::State& state)
{
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    constexpr int kRecords = 150;
    CutterMode paced;
    paced.paced = true;
    DialogOnACutter bench(writeMixedJob(dir.filePath(QStringLiteral("paced.bin")), kRecords), paced);
    std::vector<double> kept, notKept;
    bool keep = false;
    for (auto _ : state) {
        Remembered::setEnabled(keep);
        (keep ? kept : notKept).push_back(bench.run());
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
