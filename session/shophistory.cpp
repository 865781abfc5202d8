/*
 * Keeps a shop-wide history of runs in an SQLite database, fed by JSON messages from the stations.
 * The caller opens the database first, then hands each station's message to record(), which checks
 * its fields with the small readers above it and turns it into an upsert of one row. Runs go into
 * the same table shape as a station's own journal, with a unique index on station and run id, so a
 * start, its end and repeats of either meet in one row. A message of the wrong form is refused by
 * the return value, while a failed write is left as text in m_problem.
 */
#include "shophistory.h"

#include "journal.h"
#include "sqlitestatement.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QRegularExpression>

namespace {
// One run a row, however often a station's event comes.
const char* const kShopSchema = R"(
CREATE UNIQUE INDEX IF NOT EXISTS runs_by_station_run ON runs (station, run_id);
CREATE TABLE IF NOT EXISTS stations (
    station TEXT PRIMARY KEY,
    online INTEGER NOT NULL,
    since INTEGER NOT NULL
);
)";

constexpr int kMaxText = 4096;

// A string field no longer than most, or nothing when it is not one.
bool textOf(const QJsonObject& o, const char* key, QString* out, int most = 255)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // A missing key gives an undefined value, which is no string either, so it is refused too. An
    // empty string passes. Length counts UTF-16 units, and out is left alone on a refusal.
    if (!v.isString() || v.toString().size() > most)
        return false;
    *out = v.toString();
    return true;
}

// A whole number from 0 to a trillion, as a JSON number.
bool countOf(const QJsonObject& o, const char* key, qint64* out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // The range is checked before the cast, as converting a double too big for qint64 is
    // undefined. The last test drops fractions: 2.5 casts to 2, and 2.0 differs from 2.5.
    if (d < 0 || d > 1e12 || d != double(qint64(d)))
        return false;
    *out = qint64(d);
    return true;
}

bool timeOf(const QJsonObject& o, qint64* ms)
{
    QString text;
    if (!textOf(o, "at", &text, 64))
        return false;
    // Text ending in Z or an offset is read as that zone, and text without one as this computer's
    // local time: 1970-01-01T00:00:01.500Z gives 1500.
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        return false;
    *ms = at.toMSecsSinceEpoch();
    return true;
}
} // namespace

ShopHistory::ShopHistory(QString path) : m_path(std::move(path)) {}

ShopHistory::~ShopHistory()
{
    sqlite3_close(m_db);
}

bool ShopHistory::open(QString* error, QString* note)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Two tries: the first may find a damaged file and move it away, the second then creates a
    // fresh one at the same path.
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = nullptr;
        // NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use it at
        // the same time.
        int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            // Every event on the disk before the broker is told it was taken.
            rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
            // The journal's schema goes first, since the shop's adds an index on its runs table.
            // Without that unique index the ON CONFLICT (station, run_id) clauses in record()
            // would fail.
            if (rc == SQLITE_OK)
                rc = Journal::makeSchema(db);
            if (rc == SQLITE_OK)
                rc = sqlite3_exec(db, kShopSchema, nullptr, nullptr, nullptr);
        }
        if (rc == SQLITE_OK) {
            m_db = db;
            return true;
        }
        // Read before the close, as the message belongs to the connection. SQLite can hand back a
        // connection even when opening fails, and that one must be closed too.
        const QString why = db ? whyFailed(db) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        // The low byte is the primary code, so extended ones count as well: 267 & 0xff is 11,
        // SQLITE_CORRUPT. Other errors, such as a locked or read-only file, leave the file where
        // it is.
        if ((rc & 0xff) != SQLITE_NOTADB && (rc & 0xff) != SQLITE_CORRUPT) {
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_path), why);
            return false;
        }
        // Not a database: set aside, never written over, and a new one started.
        const QString aside =
            m_path + QStringLiteral(".corrupt-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // QFile::rename does not overwrite, so an earlier file set aside under the same second's
        // name makes this fail rather than be lost.
        if (!QFile::rename(m_path, aside)) {
            *error = QStringLiteral("%1 is not a history and cannot be set aside").arg(QDir::toNativeSeparators(m_path));
            return false;
        }
        // The side files belong to the old database and must not lie beside the new one. They may
        // not exist, so the results are not looked at.
        for (const char* extra : {"-wal", "-shm"})
            QFile::rename(m_path + QLatin1String(extra), aside + QLatin1String(extra));
        *note = QStringLiteral("%1 was damaged: it was set aside as %2 and a new one started")
                    .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(aside));
    }
    *error = QStringLiteral("%1 cannot be made a history").arg(QDir::toNativeSeparators(m_path));
    return false;
}

bool ShopHistory::record(const QString& station, const QJsonObject& m)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m.size() == 1 && m.value(QLatin1String("online")).isBool()) {
        // The WHERE makes a repeat of the same state change nothing, so since stays the time of
        // the last change, by this computer's clock.
        Statement q(m_db, R"(INSERT INTO stations (station, online, since) VALUES (?, ?, ?)
            ON CONFLICT (station) DO UPDATE SET online = excluded.online, since = excluded.since
            WHERE online <> excluded.online)");
        q.bind(1, station).bind(2, qint64(m.value(QLatin1String("online")).toBool())).bind(3, now);
        if (q.stepWriting(kBusyPatienceMs) != SQLITE_DONE)
            m_problem = whyFailed(m_db);
        return true;
    }
    static const QRegularExpression runIdForm(QStringLiteral("^[0-9A-Za-z-]{1,64}$"));
    QString event, runId, command, job, port, report;
    qint64 at = 0, done = 0, total = 0;
    if (!textOf(m, "event", &event, 16) || !textOf(m, "runId", &runId, 64) || !runIdForm.match(runId).hasMatch() ||
        !textOf(m, "command", &command, 16) || !textOf(m, "job", &job) || !textOf(m, "port", &port) ||
        !countOf(m, "done", &done) || !countOf(m, "total", &total) || !timeOf(m, &at))
        return false;
    if (command != QLatin1String("cut") && command != QLatin1String("console"))
        return false;
    if (event == QLatin1String("started")) {
        qint64 startAt = 1;
        if (!countOf(m, "startAt", &startAt) || startAt < 1)
            return false;
        const double size = m.value(QLatin1String("size")).toDouble(0);
        // On a conflict the state, total and end fields are left out on purpose: a start heard
        // after its end corrects the start time, first record and size, but does not turn a
        // completed run back to running.
        Statement q(m_db, R"(INSERT INTO runs (run_id, station, program, pid, process, kind, port, job_path,
            size, first_record, total, state, started_at, updated_at)
            VALUES (?, ?, '', 0, '', ?, ?, ?, ?, ?, ?, 'running', ?, ?)
            ON CONFLICT (station, run_id) DO UPDATE SET started_at = excluded.started_at,
                first_record = excluded.first_record, size = excluded.size)");
        q.bind(1, runId).bind(2, station).bind(3, command).bind(4, port).bind(5, job).bind(6, size)
            .bind(7, startAt).bind(8, total).bind(9, at).bind(10, at);
        if (q.stepWriting(kBusyPatienceMs) != SQLITE_DONE)
            m_problem = whyFailed(m_db);
        return true;
    }
    if (event != QLatin1String("completed") && event != QLatin1String("stopped") && event != QLatin1String("failed"))
        return false;
    qint64 resumeAt = 0;
    if (!textOf(m, "endReport", &report, kMaxText) || !countOf(m, "resumeAt", &resumeAt))
        return false;
    // An end whose start was never heard: the run is known from its end.
    Statement q(m_db, R"(INSERT INTO runs (run_id, station, program, pid, process, kind, port, job_path,
        total, done, resume_at, state, end_report, started_at, updated_at, ended_at)
        VALUES (?, ?, '', 0, '', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
        ON CONFLICT (station, run_id) DO UPDATE SET total = excluded.total, done = excluded.done,
            resume_at = excluded.resume_at, state = excluded.state, end_report = excluded.end_report,
            updated_at = excluded.updated_at, ended_at = excluded.ended_at)");
    // The one time fills started_at, updated_at and ended_at, so a run known only from its end
    // seems to last no time. Where the start was heard, the conflict branch keeps its started_at,
    // size and first record.
    q.bind(1, runId).bind(2, station).bind(3, command).bind(4, port).bind(5, job).bind(6, total).bind(7, done)
        .bind(8, resumeAt).bind(9, event).bind(10, report).bind(11, at).bind(12, at).bind(13, at);
    if (q.stepWriting(kBusyPatienceMs) != SQLITE_DONE)
        m_problem = whyFailed(m_db);
    // True says the message was well formed, even when the write failed.
    return true;
}
