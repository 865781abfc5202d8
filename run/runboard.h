#pragma once

#include "events.h"
#include "runrecord.h"
#include "trace.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Where the program's command stands, for pages that watch it from elsewhere: the command's
// record, what it was asked to do, and the last lines of its traffic. The command's own thread
// feeds it (it is one more listener of the command's events); any thread may read a snapshot.
// It never blocks the command beyond a short lock.
class RunBoard : public LinkEvents {
public:
    enum class State { Idle, Running, Stopped, Failed, Completed };

    struct Command {
        bool isCut = false;
        QString jobPath; // a cut's job
        QString port;    // the port field as the operator gave it
        float size = 1.0f;
        qint64 startAt = 1;
        bool bladeEnter = false;
    };

    struct Snapshot {
        quint64 version = 0; // grows with every change
        quint64 number = 0;  // commands begun so far: the one shown
        State state = State::Idle;
        Command command;
        RunState run;       // the command's record
        qint64 msLeft = -1; // -1 while unknown
        qint64 quietMs = 0; // how long a reply has been awaited, in whole seconds once worth telling
        QStringList log;    // the traffic log's last lines, oldest first
    };

    static constexpr int kLogLines = 12;

    // A command starts, writing into record; stop asks it to stop (from any thread) and is
    // dropped at end().
    void begin(const Command& command, std::shared_ptr<const RunRecord> record,
               std::function<void()> stop);
    // The command has ended, as its record says; it no longer runs when this returns.
    void end();
    // Asks the running command to stop; false when none runs.
    bool requestStop();

    Snapshot snapshot() const;
    // Which command the board shows and how it stands, without copying the rest: cheap enough
    // for a listener to ask at every change.
    struct Phase {
        quint64 number = 0;
        State state = State::Idle;
        bool operator==(const Phase&) const = default;
    };
    Phase phase() const;
    // changed is called after every change, on the thread that made it; keep it short, and
    // touch no listener from it. Once removeListener() has returned, that listener is never
    // called again, nor still running: what it calls into may go.
    int addListener(std::function<void()> changed);
    void removeListener(int id);

    void frameWritten(QByteArrayView bytes) override;
    void replyRead(QByteArrayView bytes) override;
    void dropped(QByteArrayView bytes) override;
    void tone(int frequencyHz, int durationMs) override;
    void remaining(qint64 count, qint64 total) override;
    void waiting(qint64 quietMs) override;

private:
    void changed(const std::function<void()>& change);

    mutable std::mutex m_mutex;
    quint64 m_version = 0;
    quint64 m_run = 0;
    State m_state = State::Idle;
    Command m_command;
    std::shared_ptr<const RunRecord> m_record;
    qint64 m_quietMs = 0;
    std::function<void()> m_stop;
    std::mutex m_listenersMutex; // held while they are called
    std::vector<std::pair<int, std::function<void()>>> m_listeners;
    int m_nextListener = 1;
    std::unique_ptr<TraceRecorder> m_trace;
    std::deque<TraceEvent> m_lines;
};

// The state as the page names it: "idle", "running", "stopped", "failed", "completed".
const char* stateName(RunBoard::State state);
// The state in the operator's words: "Running", or how long the cutter has been silent.
QString stateText(const RunBoard::Snapshot& s);
