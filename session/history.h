#pragma once

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

struct sqlite3;

// One command of a station's history, as its journal holds it.
struct HistoryRow {
    qint64 id = 0;
    QString runId; // the run's name on the bus too; empty for a run an older kerfline made
    QString station;
    QString program; // kerfline, kerfline-cli
    QString kind;    // cut, change-sheet, set-origin, reset-relay
    QString port;
    QString jobPath; // absolute, with '/'; empty for a console command
    double size = 0;
    bool bladeEnter = false;
    qint64 firstRecord = 1;
    qint64 total = 0;
    qint64 done = 0;
    qint64 resumeAt = 0; // where a run of the job goes on, 0 for none
    bool resumeSentBefore = false; // and that record's frame went out
    bool resumeBladeEnter = false; // and its first code 1 goes out as 15
    QString state;       // running, completed, stopped, failed, interrupted
    QString endReport;
    qint64 startedMs = 0;
    qint64 endedMs = 0;    // 0 while it runs
    qint64 lastSeenMs = 0; // the row's last write

    qint64 durationMs() const { return (endedMs ? endedMs : lastSeenMs) - startedMs; }
    QString jobName() const;
    QString jobFolder() const; // native separators
};

// Which rows: every condition given holds.
struct HistoryFilter {
    qint64 fromMs = 0;  // started at or after; 0: from the first
    qint64 untilMs = 0; // started before; 0: up to now
    QString job;        // part of the job file's name (not its folder's), in any case
    QString port;       // as either program names it
    // The local day's runs.
    static HistoryFilter day(QDate date);
};

// The sums of the rows a filter shows.
struct HistoryTotals {
    qint64 runs = 0;
    qint64 completed = 0;
    qint64 stopped = 0;
    qint64 failed = 0; // failed, and interrupted (the program that ran it ended first)
    qint64 recordsDone = 0;
    qint64 cuttingMs = 0; // the commands' time from start to end
    bool operator==(const HistoryTotals&) const = default;
};

// The production history: the journal read, never written (a row is the journal's row of
// one command). Read-only, newest first, a page at a time: a window or a terminal never holds
// more than it shows. Opened on the thread that uses it.
class History {
public:
    explicit History(const QString& path);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Why the file cannot be read; empty when it can.
    QString error() const { return m_error; }

    std::vector<HistoryRow> rows(const HistoryFilter& filter, qint64 offset, qint64 limit);
    HistoryTotals totals(const HistoryFilter& filter);
    // Every row the filter shows, newest first, to row, until it returns false; false when the
    // reading failed (error() says why).
    bool each(const HistoryFilter& filter, const std::function<bool(const HistoryRow&)>& row);

    // Whether it holds more than one station's commands (a shop's history).
    bool manyStations();

    // The columns of an exported row, the same in CSV and JSON, and a row's fields in them.
    static QStringList columns();
    static QStringList fields(const HistoryRow& row);
    static QJsonObject json(const HistoryRow& row);
    // One record of RFC 4180 CSV, ended by CRLF.
    static QByteArray csvRecord(const QStringList& fields);
    // A time as an export writes it: ISO 8601 in local time, with its offset.
    static QString isoTime(qint64 ms);

private:
    // The rows from offset on, at most limit of them (-1: all), to row until it returns false.
    bool visit(const HistoryFilter& filter, qint64 offset, qint64 limit,
               const std::function<bool(const HistoryRow&)>& row);
    bool failed();

    sqlite3* m_db = nullptr;
    QString m_path;
    QByteArray m_columns;
    QString m_error;
};
