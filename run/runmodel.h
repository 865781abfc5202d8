#pragma once

#include "events.h"
#include "jobidentity.h"
#include "msclock.h"
#include "outcome.h"
#include "trace.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Records as sorted, disjoint ranges, first and last.
using RecordRanges = std::vector<std::pair<qint64, qint64>>;
// Adds a record after those already there.
void addRecord(RecordRanges& ranges, qint64 record);
bool holdsRecord(const RecordRanges& ranges, qint64 record);

// Where a command stands, as a plain value: what it has done, the record in hand and, once it
// has ended, how.
struct RunState {
    bool begun = false;  // a command has begun since the model was made
    bool isCut = false;
    bool ended = false;
    RunCounts counts;     // elapsedMs runs on until the end
    QByteArray frame;     // the last frame written
    qint64 frameRecord = 0; // and its record
    RecordRanges unfinished; // records sent that the cutter never said were done
    JobIdentity job;      // a cut's job, once checked
    Outcome outcome;      // how it ended, once ended

    bool running() const { return begun && !ended; }
    // The record in hand: in flight, or the next to read; 0 before the first.
    qint64 record() const
    {
        return counts.inFlight ? counts.inFlight
                               : (counts.read ? counts.firstRecord + counts.read - 1 : 0);
    }
};

// The one truth of the command under way, or the last one: what it was asked to do, what it
// has done, how long the cutter has been silent, the last lines of its traffic, how it ended
// and who may stop it. The command writes it on its own thread (its counts as it goes, and its
// events, which it hears as one more listener); every view reads it from any thread (the
// dialog, the command-line tool, the pendant, the bus, the journal), and none keeps counts of
// its own, so none can disagree. Every call takes a short lock and nothing else.
class RunModel : public LinkEvents {
public:
    enum class State { Idle, Running, Stopped, Failed, Completed };

    struct Command {
        bool isCut = false;
        QString jobPath; // a cut's job
        QString port;    // the port field as the operator gave it
        float size = 1.0f;
        qint64 startAt = 1;
        bool bladeEnter = false;
        quint8 code = 0; // a console command's code
        QString runId;   // the run's name in the journal and on the bus, unique everywhere
    };

    struct Snapshot {
        quint64 version = 0; // grows with every change its listeners hear of
        quint64 number = 0;  // commands begun so far: the one shown
        State state = State::Idle;
        Command command;
        RunState run;
        qint64 msLeft = -1;  // while a cut runs, from the pace of the records done so far
        qint64 quietMs = 0;  // how long a reply has been awaited, in whole seconds once worth telling
        QStringList log;     // the traffic's last lines, oldest first
    };
    static constexpr int kLogLines = 12;

    // A front end's command begins: what it was asked to do, and how to stop it (from any
    // thread; dropped at finish()).
    void begin(const Command& command, std::function<void()> stop = {});
    // The command has returned and its port is closed: the state follows from how it ended,
    // as it said at end().
    void finish();
    // Asks the running command to stop; false when none runs.
    bool requestStop();

    // Written by the command as it goes.
    // It starts, handling records from firstRecord on; what it had done goes.
    void beginRecords(bool isCut, qint64 firstRecord = 1);
    // The job, as its check found it.
    void jobChecked(const JobIdentity& job);
    // The job holds total records from the first on.
    void setTotal(qint64 total);
    // The next record was read; skipped: it carries nothing to send.
    void recordRead(bool skipped);
    void bladeSwapped(qint64 record);
    // A record's frame is about to go out: from now on the cutter may have started on it.
    void frameOut(qint64 record, QByteArrayView frame);
    // That frame went out whole.
    void frameSent();
    // The first reply to the frame in flight (a console command's only one) said status 0.
    void frameAcknowledged();
    // A reply to the record in flight did not come whole (none, or cut short before its
    // status byte).
    void replyCutShort();
    // What the second reply to the record in flight said: done, not done, or nothing (it did
    // not come whole).
    enum class Done { Yes, No, Unanswered };
    void repliesIn(Done done);
    // The command ended: the outcome gets the counts, and a record still in flight is one
    // the cutter never said was done. Returns the outcome as every view will see it.
    Outcome end(Outcome outcome);

    // The command's events: its traffic's last lines, and the line's silence.
    void frameWritten(QByteArrayView bytes) override;
    void replyRead(QByteArrayView bytes) override;
    void dropped(QByteArrayView bytes) override;
    void tone(int frequencyHz, int durationMs) override;
    void remaining(qint64 count, qint64 total) override;
    void waiting(qint64 quietMs) override;

    // The clock its times and estimates read: steady time unless the tests set their own.
    void setClock(MsClock clock);

    // withLog: the traffic's lines too, which cost their making.
    Snapshot snapshot(bool withLog = true) const;
    RunState runState() const { return snapshot(false).run; }
    // Which command is shown and how it stands, without copying the rest: cheap enough for a
    // listener to ask at every change.
    struct Phase {
        quint64 number = 0;
        State state = State::Idle;
        bool operator==(const Phase&) const = default;
    };
    Phase phase() const;

    // changed is called after every change its listeners hear of (begin, the command's
    // events, finish), on the thread that made it; keep it short, and touch no listener from
    // it. Once removeListener() has returned, that listener is never called again, nor still
    // running: what it calls into may go.
    int addListener(std::function<void()> changed);
    void removeListener(int id);

private:
    void changed(const std::function<void()>& change);
    void addUnfinished(qint64 record, qint64* first);

    mutable std::mutex m_mutex;
    quint64 m_version = 0;
    quint64 m_number = 0;
    State m_state = State::Idle;
    Command m_command;
    RunState m_run;
    MsClock m_now = steadyMs();
    qint64 m_startMs = -1; // when the run began, by m_now()
    qint64 m_quietMs = 0;
    std::function<void()> m_stop;
    std::unique_ptr<TraceRecorder> m_trace;
    std::deque<TraceEvent> m_lines;
    std::mutex m_listenersMutex; // held while they are called
    std::vector<std::pair<int, std::function<void()>>> m_listeners;
    int m_nextListener = 1;
};

// The state as the page names it: "idle", "running", "stopped", "failed", "completed".
const char* stateName(RunModel::State state);
// The state in the operator's words: "Running", or how long the cutter has been silent.
QString stateText(const RunModel::Snapshot& s);
