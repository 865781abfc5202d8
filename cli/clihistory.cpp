/*
 * Prints the recorded commands as a fitted table, CSV or JSON lines, optionally followed by
 * totals. The options become one HistoryFilter, which serves both the walk over the rows and the
 * totals, so the two cover the same selection. Each row goes straight from History's callback to
 * standard output, and is not collected first; a read that fails late therefore leaves the earlier
 * rows printed and shows in the exit status. Notices go to standard error, which keeps the CSV and
 * JSON output parseable.
 */
#include "clicommands.h"
#include "clitext.h"
#include "commandline.h"
#include "history.h"
#include "journal.h"
#include "messages.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <cstdio>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {
// The terminal's width, or 0 when the table goes elsewhere (a file, a pipe): then nothing is
// cut short.
int terminalWidth()
{
#ifdef Q_OS_WIN
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The visible window is measured, not the scroll buffer. Both edges are inclusive, hence the
    // 1: Left 0 and Right 119 give 120 columns.
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    // A terminal may report zero columns; that counts as not knowing the width and falls through
    // to COLUMNS.
    if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    // Gives 0 when COLUMNS is unset or not a number, which Table takes as "no width known".
    return qEnvironmentVariableIntValue("COLUMNS");
}

// How many columns a character takes in a terminal: Chinese, Japanese and Korean ones two.
int cellsOf(char32_t c)
{
    // Inclusive code point ranges; whatever lies outside them counts as one cell. U+3042, for
    // example, falls in 0x2e80 to 0xa4cf and takes two.
    const bool wide = (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) ||
                      (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
                      (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
                      (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x20000 && c <= 0x3fffd);
    return wide ? 2 : 1;
}

// text in exactly width cells: cut short with "…" where it is longer, padded where shorter.
QString cell(const QString& text, int width)
{
    QString out;
    int used = 0;
    // Taken as whole code points, so a character stored as a surrogate pair is measured once and
    // never cut in half.
    const QList<uint> chars = text.toUcs4();
    int whole = 0;
    for (uint c : chars)
        whole += cellsOf(c);
    // One cell is held back for the "…" only when the text does not fit. Seven letters in width 5
    // leave room for 4, giving "abcd…"; five letters keep all 5.
    const int room = whole > width ? width - 1 : width;
    for (uint c : chars) {
        const int w = cellsOf(c);
        // A wide character that would straddle the limit is left out. Four wide characters in
        // width 6 have room 5: two fit (4 cells), the third would reach 6.
        if (used + w > room)
            break;
        out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        used += w;
    }
    if (whole > width) {
        out += QChar(0x2026);
        ++used;
    }
    // The padding makes up for a wide character left out as well: in that case "…" brings the
    // count to 5 and one space completes the 6, so the next column stays aligned.
    return out + QString(width - used, QLatin1Char(' '));
}

QString duration(qint64 ms)
{
    // Rounded to the nearest second: 1499 ms gives 1 and 1500 ms gives 2. A negative time, as from
    // a clock set back, counts as 0.
    return OperatorText::duration((std::max<qint64>(ms, 0) + 500) / 1000);
}

// The table's columns but the job's, which takes what is left.
struct Column {
    const char* title;
    // In terminal cells, without the space that separates columns.
    int width;
};
// STARTED is exactly as wide as its "yyyy-MM-dd HH:mm" text; a longer format would be cut by
// cell().
constexpr Column kStarted{"STARTED", 16}, kTime{"TIME", 8}, kPort{"PORT", 12}, kSize{"SIZE", 5},
    kDone{"DONE", 13}, kOutcome{"OUTCOME", 11}, kResume{"RESUME", 6}, kStation{"STATION", 12};
// The job column never gets narrower than this, even if the line then runs past the terminal's
// edge.
constexpr int kJobLeast = 16;
// Used when no width is known.
constexpr int kJobMost = 48;

// Lays out one line per command. The widths are settled once in the constructor, and the header
// and the rows both go through line(), which keeps them aligned.
class Table {
public:
    Table(bool stations, int width) : m_stations(stations)
    {
        // The 7 are the spaces between the eight columns that are always shown; the station column
        // brings its own. That makes 78 cells, or 91 with stations.
        int fixed = kStarted.width + kTime.width + kPort.width + kSize.width + kDone.width + kOutcome.width +
                    kResume.width + (stations ? kStation.width + 1 : 0) + 7;
        // One more cell is left free at the right edge. At 120 columns the job gets 120 - 78 - 1 =
        // 41, or 28 with stations; at 80 it would get 1 and is raised to 16.
        m_job = width > 0 ? std::max(kJobLeast, width - fixed - 1) : kJobMost;
    }
    void header() const
    {
        // The order must match row() and the indexes in line(). The station is passed even when
        // line() will leave it out.
        line({QString::fromLatin1(kStation.title), QString::fromLatin1(kStarted.title), QString::fromLatin1(kTime.title),
              QStringLiteral("JOB"), QString::fromLatin1(kPort.title), QString::fromLatin1(kSize.title),
              QString::fromLatin1(kDone.title), QString::fromLatin1(kOutcome.title), QString::fromLatin1(kResume.title)});
    }
    void row(const HistoryRow& r) const
    {
        // Only a cut has a job, a size and a record count. Other commands show their kind in the
        // JOB column and leave SIZE and DONE blank.
        const bool cut = r.kind == QLatin1String("cut");
        line({r.station, QDateTime::fromMSecsSinceEpoch(r.startedMs).toString(QStringLiteral("yyyy-MM-dd HH:mm")),
              duration(r.durationMs()), cut ? r.jobName() : r.kind, r.port, cut ? QString::number(r.size) : QString(),
              cut ? QStringLiteral("%1 of %2").arg(r.done).arg(r.total) : QString(), r.state,
              r.resumeAt ? QString::number(r.resumeAt) : QString()});
    }

private:
    // Expects exactly nine fields, station first, since it picks them by index.
    void line(const QStringList& f) const
    {
        QString out;
        if (m_stations)
            out += cell(f[0], kStation.width) + QLatin1Char(' ');
        out += cell(f[1], kStarted.width) + QLatin1Char(' ') + cell(f[2], kTime.width) + QLatin1Char(' ') +
               cell(f[3], m_job) + QLatin1Char(' ') + cell(f[4], kPort.width) + QLatin1Char(' ') +
               cell(f[5], kSize.width) + QLatin1Char(' ') + cell(f[6], kDone.width) + QLatin1Char(' ') +
               cell(f[7], kOutcome.width) + QLatin1Char(' ') + cell(f[8], kResume.width);
        // The last cells are padded and often blank, as RESUME is when there is nothing to resume;
        // without this the lines would end in spaces.
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        say(stdout, out + QLatin1Char('\n'));
    }
    bool m_stations;
    int m_job;
};

// The time is rounded to whole seconds here, while the JSON totals keep the fraction.
QString totalsLine(const HistoryTotals& t)
{
    return QStringLiteral("%1 runs: %2 completed, %3 stopped, %4 failed; %5 records done; %6 cutting\n")
        .arg(t.runs).arg(t.completed).arg(t.stopped).arg(t.failed).arg(t.recordsDone).arg(duration(t.cuttingMs));
}

// --since: a day (from its start, local time) or a moment.
bool sinceOf(const QString& text, qint64* ms)
{
    // *ms is written only on success, so the caller's filter is unchanged when the text is
    // refused.
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid()) {
        *ms = day.startOfDay().toMSecsSinceEpoch();
        return true;
    }
    const QDateTime at = QDateTime::fromString(text, Qt::ISODate);
    if (!at.isValid())
        return false;
    *ms = at.toMSecsSinceEpoch();
    return true;
}
} // namespace

int runHistoryCommand(const QStringList& words)
{
    CommandLine cl(QStringLiteral("history"), QStringLiteral("[options]"),
                   QStringLiteral("Tells what was cut, when, and how it ended: the journal's commands, "
                                  "newest first, as a\ntable fitted to the terminal, CSV (RFC 4180) or JSON "
                                  "lines, with the same columns in both."));
    cl.addValue(QStringLiteral("db"), QStringLiteral("FILE"),
                QStringLiteral("the history to read (default: this computer's journal)"));
    cl.addFlag(QStringLiteral("today"), QStringLiteral("only what started today"));
    cl.addValue(QStringLiteral("since"), QStringLiteral("DATE"),
                QStringLiteral("only what started on or after DATE (2026-12-18, or a time as 2026-12-18T14:00)"));
    cl.addValue(QStringLiteral("job"), QStringLiteral("NAME"), QStringLiteral("only jobs whose file name holds NAME"));
    cl.addValue(QStringLiteral("port"), QStringLiteral("P"), QStringLiteral("only what ran on the port P"));
    cl.addFlag(QStringLiteral("csv"), QStringLiteral("write CSV, a header and a record a command"));
    cl.addFlag(QStringLiteral("json"), QStringLiteral("write a JSON object a command, one a line"));
    cl.addFlag(QStringLiteral("totals"),
               QStringLiteral("end with the totals: runs, completed, stopped, failed, records done, time "
                              "(on standard error with --csv, as a last {\"totals\": ...} line with --json)"));
    if (const auto status = cl.parse(words))
        return *status;
    if (!cl.positional().isEmpty())
        return cl.usageError(QStringLiteral("history takes no job: --job NAME chooses jobs by name"));
    if (cl.isSet(QStringLiteral("csv")) && cl.isSet(QStringLiteral("json")))
        return cl.usageError(QStringLiteral("--csv or --json, not both"));
    if (cl.isSet(QStringLiteral("today")) && cl.isSet(QStringLiteral("since")))
        return cl.usageError(QStringLiteral("--today or --since, not both"));

    HistoryFilter filter;
    // The day starts at local midnight, not at midnight UTC.
    if (cl.isSet(QStringLiteral("today")))
        filter.fromMs = QDate::currentDate().startOfDay().toMSecsSinceEpoch();
    if (cl.isSet(QStringLiteral("since")) && !sinceOf(cl.value(QStringLiteral("since")), &filter.fromMs))
        return cl.usageError(QStringLiteral("--since takes a date as 2026-12-18, or a time as 2026-12-18T14:00, "
                                            "not '%1'").arg(cl.value(QStringLiteral("since"))));
    filter.job = cl.value(QStringLiteral("job"));
    filter.port = cl.value(QStringLiteral("port"));

    // A missing file means different things: for the default journal it is a computer with no runs
    // yet and succeeds, for a file named with --db it is a failure.
    const bool given = cl.isSet(QStringLiteral("db"));
    const QString path = given ? cl.value(QStringLiteral("db")) : Journal::defaultPath();
    if (!given && !QFileInfo::exists(path)) {
        // Nothing has run here yet: an empty history, not a fault.
        say(stderr, QStringLiteral("kerfline-cli: no command has been run here yet (%1 does not exist).\n")
                        .arg(QDir::toNativeSeparators(path)));
        return kExitOk;
    }
    // Catches a missing --db file and also a folder, before History is given the path.
    if (!QFileInfo(path).isFile()) {
        say(stderr, QStringLiteral("kerfline-cli: %1 is not a file.\n").arg(QDir::toNativeSeparators(path)));
        return kExitFailed;
    }
    History history(path);
    // The constructor cannot return a status, so a failed open is read from error() before any
    // query.
    if (!history.error().isEmpty()) {
        say(stderr, QStringLiteral("kerfline-cli: cannot read the history: %1.\n").arg(history.error()));
        return kExitFailed;
    }

    const bool csv = cl.isSet(QStringLiteral("csv"));
    const bool json = cl.isSet(QStringLiteral("json"));
    // A shop's history has several stations: then each row says whose it is.
    const Table table(!csv && !json && history.manyStations(), terminalWidth());
    // CSV as it is made: bytes, not text for a console.
    const auto csvOut = [](const QStringList& fields) {
        // Written by length and without conversion, so the bytes reach a file or pipe as
        // csvRecord() made them.
        const QByteArray record = History::csvRecord(fields);
        std::fwrite(record.constData(), 1, size_t(record.size()), stdout);
    };
    // The CSV header comes before the walk, so a selection with no rows still gives a header. The
    // table's header waits for the first row.
    if (csv)
        csvOut(History::columns());
    bool any = false;
    const bool read = history.each(filter, [&](const HistoryRow& r) {
        if (csv) {
            csvOut(History::fields(r));
        } else if (json) {
            say(stdout, QString::fromUtf8(QJsonDocument(History::json(r)).toJson(QJsonDocument::Compact)) +
                            QLatin1Char('\n'));
        } else {
            if (!any)
                table.header();
            table.row(r);
        }
        any = true;
        return true;
    });
    // Rows may already be on standard output by now; the exit status tells a script that they are
    // not the whole answer. The totals are skipped too.
    if (!read) {
        say(stderr, QStringLiteral("kerfline-cli: the history could not be read to its end: %1.\n").arg(history.error()));
        return kExitFailed;
    }
    // Said for the table only: with CSV or JSON an empty result already shows in the output.
    if (!any && !csv && !json)
        say(stderr, QStringLiteral("kerfline-cli: no command matches.\n"));
    if (cl.isSet(QStringLiteral("totals"))) {
        // Asked of the history with the same filter, not summed up from the rows printed above.
        const HistoryTotals t = history.totals(filter);
        if (json) {
            // The record sits under one "totals" key, so a reader can tell this last line from the
            // command objects before it. Times are in seconds: 90500 ms becomes 90.5.
            const QJsonObject totals{{QStringLiteral("runs"), t.runs},
                                     {QStringLiteral("completed"), t.completed},
                                     {QStringLiteral("stopped"), t.stopped},
                                     {QStringLiteral("failed"), t.failed},
                                     {QStringLiteral("records_done"), t.recordsDone},
                                     {QStringLiteral("seconds"), double(t.cuttingMs) / 1000.0}};
            say(stdout, QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("totals"), totals}})
                                              .toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        } else {
            // A totals line among CSV records would break the parsing, so it goes to standard
            // error there.
            say(csv ? stderr : stdout, totalsLine(t));
        }
    }
    // Pushes out what is still in the stdio buffer, the CSV records above all.
    std::fflush(stdout);
    return kExitOk;
}
