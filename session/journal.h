#pragma once

#include "jobidentity.h"
#include "runmodel.h"

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct sqlite3;

// Where a run of a job on a port would go on, as the journal has it.
struct JournalPlace {
    qint64 run = 0;    // the journal's row
    qint64 startAt = 0;
    bool sentBefore = false;
    bool bladeEnter = false; // the first code 1 is still to go out as 15
    JobIdentity job;
    QString state;     // how that run ended: stopped, failed, interrupted, completed
    qint64 endedAtMs = 0;
    double size = 0;   // the size it ran at
    // The start the operator chose for the job after that run (0: none), which a window
    // offers in its place; no run at all when run is 0.
    qint64 chosenStart = 0;
};

// How long a write to a journal or a shop's history waits out another writer.
inline constexpr int kBusyPatienceMs = 20000;

// The run journal: every command a row, from the moment it starts, brought up to date while
// it runs (at least once a second) and at its end, in one SQLite database (WAL). It is written
// on a thread of its own, which follows the run's model: nothing the run or a window does
// waits for it, and nothing it meets (a database locked by another program, read-only, on a
// full disk, or corrupt) stops or slows a run. What goes wrong is told once, through the
// problem sink; a file that will not open as a database is set aside under a dated name and a
// new one started. A row left running by a process that is gone is closed as interrupted when
// a journal is next opened. Places to go on from are read from it, on its thread too.
class Journal {
public:
    struct Options {
        QString path;    // the database file; empty: none is kept
        QString station; // this computer's station (the shop bus's name for it)
        QString program; // "kerfline", "kerfline-cli"
        int busyPatienceMs = kBusyPatienceMs; // how long a write waits out another writer
    };
    explicit Journal(Options options);
    // Writes what waits, for at most kCloseWaitMs, then closes (the write under way ends first).
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Makes the database a journal, or brings one an older kerfline made up to date; an
    // SQLite result code. A shop's history has the same shape.
    static int makeSchema(sqlite3* db);

    // The user's own, both programs': kerfline/journal.sqlite in the user's data folder.
    static QString defaultPath();
    static constexpr int kUpdateMs = 250;     // a running row is written at most this often
    static constexpr int kHeartbeatMs = 1000; // and at least this often
    static constexpr int kCloseWaitMs = 2000;

    // Follows the model: its commands become rows. Call before the model's first command;
    // the model must outlive the journal.
    void follow(RunModel& model);
    // A command began (after RunModel::begin) or finished (after RunModel::finish): called
    // on the thread that did it, never waiting.
    void commandBegan();
    void commandEnded();

    // Called on the journal's thread once a command's first row is written, and once its
    // last is (the history then has it). Set before the first command.
    void setWritten(std::function<void()> written);

    // Told once, on the journal's thread, of why places are not kept (then of nothing more
    // until they are kept again).
    void setProblemSink(std::function<void(const QString&)> sink);
    // Nothing waits to be written: returns once what came before the call is in the file,
    // or after timeoutMs. False on the time-out, or when nothing is kept.
    bool flush(int timeoutMs);

    // The place of the last run of the job at jobPath on the port (named any way: portKey()),
    // if any (none once a run of it completed; a run under way is told, whatever its place),
    // and the start chosen since; on the journal's thread, told to done there.
    void askPlace(const QString& port, const QString& jobPath,
                  std::function<void(std::optional<JournalPlace>)> done);
    // The same, waited for (at most timeoutMs): for the command-line tool.
    std::optional<JournalPlace> place(const QString& port, const QString& jobPath, int timeoutMs = 5000);
    // The start the operator chose for the job on the port, offered by a window until a run
    // of it leaves a place.
    void chooseStart(const QString& port, const QString& jobPath, qint64 startAt);
    // A place kept elsewhere before (an older program's settings), recorded as a run that
    // was interrupted there; identify, called on the journal's thread, says what the job is
    // (unknown: it is no longer what it was, and the place is dropped).
    void importPlace(const QString& port, const QString& jobPath, JournalPlace place,
                     const std::function<JobIdentity()>& identify);

    // For tests: the path of the file, and whether it is being kept now.
    QString path() const { return m_options.path; }
    bool keeping() const;

private:
    void loop();
    bool following() const;
    bool open();
    bool writeBegun(const RunModel::Snapshot& s);
    bool writeProgress(const RunModel::Snapshot& s, bool ended);
    void closeInterrupted();
    void tell(const QString& problem);
    void post(std::function<void()> task);

    Options m_options;
    RunModel* m_model = nullptr;
    int m_listener = 0;
    std::function<void(const QString&)> m_problemSink;
    std::function<void()> m_written;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks; // on the journal's thread, in order
    bool m_dirty = false;   // the model changed since the row was last written
    bool m_ending = false;
    qint64 m_posted = 0;
    qint64 m_done = 0;
    bool m_keeping = false;

    // The journal's thread's own.
    sqlite3* m_db = nullptr;
    qint64 m_row = 0;         // the row of the command under way, 0 when none
    quint64 m_rowNumber = 0;  // the model's command it is
    QString m_told;           // the problem last told, empty when places are kept
    std::thread m_thread;
};
