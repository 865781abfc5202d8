#include "journal.h"

#include "messages.h"
#include "portname.h"
#include "processtoken.h"
#include "sqlitestatement.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <chrono>
#include <future>
#include <limits>
#include <sqlite3.h>

namespace {
using Clock = std::chrono::steady_clock;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS runs (
    id INTEGER PRIMARY KEY,
    run_id TEXT,
    station TEXT NOT NULL,
    program TEXT NOT NULL,
    pid INTEGER NOT NULL,
    process TEXT NOT NULL,
    kind TEXT NOT NULL,
    port TEXT NOT NULL,
    job_path TEXT,
    job_sha256 TEXT,
    job_checked INTEGER,
    job_bytes INTEGER,
    job_modified INTEGER,
    size REAL,
    blade_enter INTEGER NOT NULL DEFAULT 0,
    first_record INTEGER NOT NULL DEFAULT 1,
    total INTEGER NOT NULL DEFAULT 0,
    sent INTEGER NOT NULL DEFAULT 0,
    acknowledged INTEGER NOT NULL DEFAULT 0,
    done INTEGER NOT NULL DEFAULT 0,
    in_flight INTEGER NOT NULL DEFAULT 0,
    resume_at INTEGER NOT NULL DEFAULT 0,
    resume_sent_before INTEGER NOT NULL DEFAULT 0,
    next_blade_enter INTEGER NOT NULL DEFAULT 0,
    state TEXT NOT NULL,
    end_report TEXT,
    started_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    ended_at INTEGER
);
CREATE INDEX IF NOT EXISTS runs_by_job ON runs (port, job_path, id);
CREATE TABLE IF NOT EXISTS chosen_starts (
    port TEXT NOT NULL,
    job_path TEXT NOT NULL,
    start_at INTEGER NOT NULL,
    chosen_at INTEGER NOT NULL,
    PRIMARY KEY (port, job_path)
);
CREATE INDEX IF NOT EXISTS runs_running ON runs (state) WHERE state = 'running';
-- The history reads it newest first, and a day at a time.
CREATE INDEX IF NOT EXISTS runs_by_start ON runs (started_at);
)";

bool hasRunId(sqlite3* db)
{
    sqlite3_stmt* probe = nullptr;
    const bool has = sqlite3_prepare_v2(db, "SELECT run_id FROM runs LIMIT 0", -1, &probe, nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    return has;
}

// A journal an older kerfline made gains what this one writes: each run's id, which the bus
// tells too.
int upgrade(sqlite3* db)
{
    if (!hasRunId(db)) {
        const int rc = sqlite3_exec(db, "ALTER TABLE runs ADD COLUMN run_id TEXT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK && !hasRunId(db)) // another program may have added it first
            return rc;
    }
    return sqlite3_exec(db, "CREATE INDEX IF NOT EXISTS runs_by_run_id ON runs (run_id)", nullptr, nullptr, nullptr);
}

// What a command is, as the journal names it.
QString kindOf(const RunModel::Command& c)
{
    if (c.isCut)
        return QStringLiteral("cut");
    switch (c.code) {
    case 12: return QStringLiteral("set-origin");
    case 13: return QStringLiteral("reset-relay");
    case 14: return QStringLiteral("change-sheet");
    default: return QStringLiteral("console");
    }
}

const char* stateOf(const RunModel::Snapshot& s, bool ended)
{
    if (!ended)
        return "running";
    return s.run.outcome.status == Outcome::Status::Completed ? "completed"
           : s.run.outcome.status == Outcome::Status::Stopped ? "stopped"
                                                               : "failed";
}

// Where a run would go on: from how it ended, or, while it runs, as if it stopped now.
Outcome::NextRun nextOf(const RunModel::Snapshot& s, bool* sentBefore)
{
    Outcome o = s.run.outcome;
    if (!s.run.ended) {
        o = Outcome::fromFailure({ErrorKind::Stopped, QString(), QString()});
        o.counts = s.run.counts;
    }
    *sentBefore = o.resumeSentBefore();
    return o.nextRun({s.command.startAt, s.command.bladeEnter});
}

} // namespace

Journal::Journal(Options options) : m_options(std::move(options))
{
    if (!m_options.path.isEmpty())
        m_thread = std::thread([this] { loop(); });
}

Journal::~Journal()
{
    if (!m_thread.joinable())
        return;
    if (m_model)
        m_model->removeListener(m_listener);
    flush(kCloseWaitMs);
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

int Journal::makeSchema(sqlite3* db)
{
    const int rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? upgrade(db) : rc;
}

QString Journal::defaultPath()
{
    // One for both programs: ~/.local/share/kerfline on Linux, %LOCALAPPDATA%\kerfline on Windows.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kerfline/journal.sqlite");
}

void Journal::follow(RunModel& model)
{
    m_model = &model;
    if (!m_thread.joinable())
        return;
    m_listener = model.addListener([this] {
        {
            std::lock_guard lock(m_mutex);
            if (m_dirty)
                return;
            m_dirty = true;
        }
        m_changed.notify_all();
    });
}

void Journal::setWritten(std::function<void()> written)
{
    m_written = std::move(written);
}

void Journal::setProblemSink(std::function<void(const QString&)> sink)
{
    std::lock_guard lock(m_mutex);
    m_problemSink = std::move(sink);
}

bool Journal::keeping() const
{
    std::lock_guard lock(m_mutex);
    return m_keeping;
}

void Journal::post(std::function<void()> task)
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        ++m_posted;
    }
    m_changed.notify_all();
}

void Journal::commandBegan()
{
    if (!m_model)
        return;
    // Taken now: by the time the journal's thread comes to it, the command may be over.
    post([this, s = m_model->snapshot(false)] {
        m_row = 0;
        m_rowNumber = s.number;
        if (m_db && writeBegun(s) && m_written)
            m_written();
    });
}

void Journal::commandEnded()
{
    if (!m_model)
        return;
    post([this, s = m_model->snapshot(false)] {
        const bool written = m_db && s.number == m_rowNumber && writeProgress(s, true);
        m_row = 0;
        m_rowNumber = 0;
        if (written && m_written)
            m_written();
    });
}

bool Journal::flush(int timeoutMs)
{
    if (!m_thread.joinable())
        return false;
    std::unique_lock lock(m_mutex);
    const qint64 upTo = m_posted;
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_done >= upTo; }) &&
           m_keeping;
}

void Journal::tell(const QString& problem)
{
    std::function<void(const QString&)> sink;
    {
        std::lock_guard lock(m_mutex);
        m_keeping = problem.isEmpty();
        sink = m_problemSink;
    }
    if (problem == m_told)
        return;
    m_told = problem;
    if (!problem.isEmpty() && sink)
        sink(OperatorText::tr("The places to go on from are not being kept: %1").arg(problem));
}

bool Journal::following() const
{
    // The command whose row this is still runs.
    if (!m_model || !m_rowNumber)
        return false;
    const RunModel::Phase now = m_model->phase();
    return now.number == m_rowNumber && now.state == RunModel::State::Running;
}

void Journal::loop()
{
    auto lastWrite = Clock::now();
    std::unique_lock lock(m_mutex);
    while (!m_ending || !m_tasks.empty()) {
        if (!m_tasks.empty()) {
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            if (!m_db)
                open();
            task();
            lastWrite = Clock::now();
            lock.lock();
            ++m_done;
            m_changed.notify_all();
            continue;
        }
        if (!following()) {
            m_changed.wait(lock, [&] { return !m_tasks.empty() || m_ending || (m_dirty && following()); });
            continue;
        }
        // While the command runs: at most every kUpdateMs while it changes, and at least
        // every kHeartbeatMs.
        const bool dirty = m_dirty;
        const auto due = lastWrite + std::chrono::milliseconds(dirty ? kUpdateMs : kHeartbeatMs);
        if (Clock::now() < due) {
            // A change wakes it early: the row is then due sooner.
            m_changed.wait_until(lock, due, [&] { return !m_tasks.empty() || m_ending || m_dirty != dirty; });
            continue;
        }
        m_dirty = false;
        lock.unlock();
        const RunModel::Snapshot s = m_model->snapshot(false);
        if ((m_db || open()) && s.number == m_rowNumber && s.state == RunModel::State::Running)
            writeProgress(s, false);
        lastWrite = Clock::now();
        lock.lock();
    }
    lock.unlock();
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

bool Journal::open()
{
    const QString path = m_options.path;
    QDir().mkpath(QFileInfo(path).absolutePath());
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db, std::min(2000, m_options.busyPatienceMs));
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.busyPatienceMs);
            do {
                rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
                if (rc == SQLITE_OK)
                    rc = makeSchema(db);
            } while ((rc & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < until);
        }
        if (rc == SQLITE_OK) {
            m_db = db;
            closeInterrupted();
            tell({});
            return true;
        }
        const QString why = db ? whyFailed(db) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        if ((rc & 0xff) != SQLITE_NOTADB && (rc & 0xff) != SQLITE_CORRUPT) {
            tell(OperatorText::tr("%1: %2").arg(QDir::toNativeSeparators(path), why));
            return false;
        }
        // Not a database: set aside, never written over, and a new one started.
        const QString aside = path + QStringLiteral(".corrupt-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (!QFile::rename(path, aside)) {
            tell(OperatorText::tr("%1 is not a journal and cannot be set aside").arg(QDir::toNativeSeparators(path)));
            return false;
        }
        for (const char* extra : {"-wal", "-shm"})
            QFile::rename(path + QLatin1String(extra), aside + QLatin1String(extra));
        m_told.clear();
        std::function<void(const QString&)> sink;
        {
            std::lock_guard lock(m_mutex);
            sink = m_problemSink;
        }
        if (sink)
            sink(OperatorText::tr("The journal %1 was damaged: it was set aside as %2 and a new one started.")
                     .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(aside)));
    }
    return false;
}

void Journal::closeInterrupted()
{
    // Rows left running by programs that are gone: each process is told by its number and
    // the token of its start, so a number used again is not taken for the one that wrote.
    Statement find(m_db, "SELECT id, pid, process FROM runs WHERE state = 'running'");
    std::vector<qint64> gone;
    while (find.ok() && find.step() == SQLITE_ROW)
        if (processToken(find.integer(1)) != find.text(2))
            gone.push_back(find.integer(0));
    for (qint64 id : gone) {
        Statement close(m_db, "UPDATE runs SET state = 'interrupted', ended_at = updated_at WHERE id = ?");
        close.bind(1, id).stepWriting(m_options.busyPatienceMs);
    }
}

bool Journal::writeBegun(const RunModel::Snapshot& s)
{
    Statement insert(m_db, R"(INSERT INTO runs (station, program, pid, process, kind, port, job_path,
        size, blade_enter, first_record, state, started_at, updated_at, run_id)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'running', ?, ?, ?))");
    const qint64 now = nowMs();
    const RunModel::Command& c = s.command;
    insert.bind(1, m_options.station)
        .bind(2, m_options.program)
        .bind(3, currentPid())
        .bind(4, processToken(currentPid()))
        .bind(5, kindOf(c))
        .bind(6, portKey(c.port))
        .bind(7, c.isCut ? QFileInfo(c.jobPath).absoluteFilePath() : QString())
        .bind(8, c.isCut ? double(c.size) : 0.0)
        .bind(9, qint64(c.bladeEnter))
        .bind(10, c.isCut ? c.startAt : 1)
        .bind(11, now)
        .bind(12, now)
        .bind(13, c.runId.isEmpty() ? QString() : c.runId);
    if (!insert.ok() || insert.stepWriting(m_options.busyPatienceMs) != SQLITE_DONE) {
        tell(whyFailed(m_db));
        return false;
    }
    m_row = sqlite3_last_insert_rowid(m_db);
    tell({});
    return true;
}

bool Journal::writeProgress(const RunModel::Snapshot& s, bool ended)
{
    if (!m_row && !writeBegun(s))
        return false;
    const RunCounts& c = s.run.counts;
    bool sentBefore = false;
    const Outcome::NextRun next = nextOf(s, &sentBefore);
    const bool place = s.command.isCut && (next.startAt > 1 || sentBefore);
    Statement update(m_db, R"(UPDATE runs SET kind = ?, job_sha256 = ?, job_bytes = ?, job_modified = ?,
        total = ?, sent = ?, acknowledged = ?, done = ?, in_flight = ?, resume_at = ?,
        resume_sent_before = ?, next_blade_enter = ?, state = ?, end_report = ?, updated_at = ?,
        ended_at = ?, job_checked = ? WHERE id = ?)");
    const qint64 now = nowMs();
    const JobIdentity& job = s.run.job;
    update.bind(1, kindOf(s.command))
        .bind(2, job.known() ? QString::fromLatin1(job.sha256) : QString())
        .bind(3, job.bytes)
        .bind(4, job.modifiedMs)
        .bind(5, c.total)
        .bind(6, c.sent)
        .bind(7, c.acknowledged)
        .bind(8, c.done())
        .bind(9, c.inFlight)
        .bind(10, place ? next.startAt : 0)
        .bind(11, qint64(place && sentBefore))
        .bind(12, qint64(next.bladeEnter))
        .bind(13, QString::fromLatin1(stateOf(s, ended)))
        .bind(14, ended ? OperatorText::endReport(s.run.outcome) : QString())
        .bind(15, now)
        .bind(16, ended ? now : 0)
        .bind(17, job.checkedBytes)
        .bind(18, m_row);
    if (!update.ok() || update.stepWriting(m_options.busyPatienceMs) != SQLITE_DONE) {
        tell(whyFailed(m_db));
        return false;
    }
    tell({});
    return true;
}

void Journal::askPlace(const QString& port, const QString& jobPath,
                       std::function<void(std::optional<JournalPlace>)> done)
{
    if (!m_thread.joinable()) {
        done(std::nullopt);
        return;
    }
    post([this, port = portKey(port), path = QFileInfo(jobPath).absoluteFilePath(), done = std::move(done)] {
        std::optional<JournalPlace> found;
        if (!m_db) {
            done(found);
            return;
        }
        Statement q(m_db, R"(SELECT id, resume_at, resume_sent_before, next_blade_enter, job_sha256,
            job_bytes, job_modified, state, COALESCE(ended_at, updated_at), job_checked, size FROM runs
            WHERE kind = 'cut' AND port = ? AND job_path = ? ORDER BY id DESC LIMIT 1)");
        q.bind(1, port).bind(2, path);
        // A run under way is told whatever its place; one that ended, only when it left one.
        qint64 lastRunAt = 0;
        if (q.ok() && q.step() == SQLITE_ROW) {
            const bool running = q.text(7) == QLatin1String("running");
            lastRunAt = running ? std::numeric_limits<qint64>::max() : q.integer(8);
            if (q.integer(1) > 0 || running) {
                JournalPlace p;
                p.run = q.integer(0);
                p.startAt = q.integer(1);
                p.sentBefore = q.integer(2) != 0;
                p.bladeEnter = q.integer(3) != 0;
                p.job = {q.text(4).toLatin1(), q.integer(9), q.integer(5), q.integer(6)};
                p.state = q.text(7);
                p.endedAtMs = q.integer(8);
                p.size = q.real(10);
                found = p;
            }
        }
        // A start the operator chose after the last run.
        Statement c(m_db, "SELECT start_at, chosen_at FROM chosen_starts WHERE port = ? AND job_path = ?");
        c.bind(1, port).bind(2, path);
        if (c.ok() && c.step() == SQLITE_ROW && c.integer(1) >= lastRunAt) {
            if (!found)
                found = JournalPlace{};
            found->chosenStart = c.integer(0);
        }
        done(found);
    });
}

void Journal::chooseStart(const QString& port, const QString& jobPath, qint64 startAt)
{
    post([this, port = portKey(port), path = QFileInfo(jobPath).absoluteFilePath(), startAt, at = nowMs()] {
        if (!m_db)
            return;
        Statement keep(m_db, "INSERT OR REPLACE INTO chosen_starts (port, job_path, start_at, chosen_at) "
                             "VALUES (?, ?, ?, ?)");
        keep.bind(1, port).bind(2, path).bind(3, startAt).bind(4, at);
        if (!keep.ok() || keep.step() != SQLITE_DONE)
            tell(whyFailed(m_db));
    });
}

std::optional<JournalPlace> Journal::place(const QString& port, const QString& jobPath, int timeoutMs)
{
    auto promise = std::make_shared<std::promise<std::optional<JournalPlace>>>();
    std::future<std::optional<JournalPlace>> result = promise->get_future();
    askPlace(port, jobPath, [promise](std::optional<JournalPlace> p) { promise->set_value(std::move(p)); });
    if (result.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

void Journal::importPlace(const QString& port, const QString& jobPath, JournalPlace place,
                          const std::function<JobIdentity()>& identify)
{
    post([this, port = portKey(port), path = QFileInfo(jobPath).absoluteFilePath(), place, identify]() mutable {
        if (!m_db)
            return;
        place.job = identify();
        if (!place.job.known())
            return; // the job is no longer what it was: its place is no place
        Statement insert(m_db, R"(INSERT INTO runs (station, program, pid, process, kind, port,
            job_path, job_sha256, job_bytes, job_modified, resume_at, resume_sent_before,
            next_blade_enter, state, started_at, updated_at, ended_at, job_checked, size)
            VALUES (?, ?, ?, '', 'cut', ?, ?, ?, ?, ?, ?, ?, ?, 'interrupted', ?, ?, ?, ?, ?))");
        insert.bind(1, m_options.station)
            .bind(2, m_options.program)
            .bind(3, qint64(0))
            .bind(4, port)
            .bind(5, path)
            .bind(6, QString::fromLatin1(place.job.sha256))
            .bind(7, place.job.bytes)
            .bind(8, place.job.modifiedMs)
            .bind(9, place.startAt)
            .bind(10, qint64(place.sentBefore))
            .bind(11, qint64(place.bladeEnter))
            .bind(12, place.endedAtMs)
            .bind(13, place.endedAtMs)
            .bind(14, place.endedAtMs)
            .bind(15, place.job.checkedBytes)
            .bind(16, place.size);
        if (!insert.ok() || insert.step() != SQLITE_DONE)
            tell(whyFailed(m_db));
    });
}
