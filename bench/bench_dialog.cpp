// What the dialog's panels cost a run: the same unpaced cut on the virtual cutter with the
// log panel open and closed, in alternation.
#include "events.h"
#include "historywindow.h"
#include "journal.h"
#include "kerflinedlg.h"
#include "mixedjob.h"
#include "remembered.h"
#include "virtualcutter.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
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

// A station's history of 100,000 commands over a year, 5 % of them today, as its journal
// holds them; the path of its file.
QString hundredThousandRuns(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("kerfline/journal.sqlite"));
    {
        Journal journal({path, QStringLiteral("bench"), QStringLiteral("kerfline")});
        journal.chooseStart(QStringLiteral("1"), QStringLiteral("/made"), 1); // makes the file
        journal.flush(10000);
    }
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, R"(INSERT INTO runs (station, program, pid, process, kind, port, job_path, size,
        first_record, total, done, state, end_report, started_at, updated_at, ended_at)
        VALUES ('bench', 'kerfline', 1, 'x', 'cut', '/dev/ttyUSB0', ?, 5, 1, 1000, ?, ?, 'done', ?, ?, ?))",
                       -1, &insert, nullptr);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 midnight = QDate::currentDate().startOfDay().toMSecsSinceEpoch();
    const char* const states[] = {"completed", "completed", "completed", "stopped", "failed"};
    for (int i = 0; i < 100000; ++i) {
        // Every twentieth today, the rest over the year before.
        const qint64 started = i % 20 == 0 ? midnight + (now - midnight) * i / 100000
                                           : midnight - qint64(i) * 315 * 1000;
        const QByteArray job = QStringLiteral("/shop/jobs/job-%1.bin").arg(i % 3000).toUtf8();
        sqlite3_bind_text(insert, 1, job.constData(), int(job.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, i % 5 == 3 ? 400 : 1000);
        sqlite3_bind_text(insert, 3, states[i % 5], -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 4, started);
        sqlite3_bind_int64(insert, 5, started + 60000);
        sqlite3_bind_int64(insert, 6, started + 60000);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

// The history window over 100,000 runs: from asking for it to its first rows painted, and a
// filter from the keystroke to its rows and totals.
void BM_HistoryWindowOfAHundredThousandRuns(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = hundredThousandRuns(dir);
    std::vector<double> opened, filtered;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        HistoryWindow window(path);
        window.setPeriod(HistoryWindow::Period::Everything);
        window.show();
        QCoreApplication::processEvents();
        opened.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        window.setJobFilter(QStringLiteral("job-%1").arg(++i * 37 % 3000));
        QCoreApplication::processEvents();
        filtered.push_back(clock.nsecsElapsed() / 1e6);
        if (window.model().rowCount() == 0)
            state.SkipWithError("the filter found nothing");
    }
    state.counters["open_ms"] = median(opened);
    state.counters["filter_ms"] = median(filtered);
}
BENCHMARK(BM_HistoryWindowOfAHundredThousandRuns)->Iterations(9)->Unit(benchmark::kMillisecond);

// kerfline-cli history --today --totals over the same 100,000 runs, start to end.
void BM_HistoryTodayWithTotals(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = hundredThousandRuns(dir);
    std::vector<double> took;
    for (auto _ : state) {
        QProcess cli;
        QElapsedTimer clock;
        clock.start();
        cli.start(QStringLiteral(KERFLINE_CLI), {QStringLiteral("history"), QStringLiteral("--db"), path,
                                                 QStringLiteral("--today"), QStringLiteral("--totals")});
        cli.waitForFinished(60000);
        took.push_back(clock.nsecsElapsed() / 1e6);
        if (cli.exitCode() != 0 || !cli.readAllStandardOutput().contains("5000 runs"))
            state.SkipWithError("not the day's 5000 runs");
    }
    state.counters["ms"] = median(took);
}
BENCHMARK(BM_HistoryTodayWithTotals)->Iterations(9)->Unit(benchmark::kMillisecond);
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
