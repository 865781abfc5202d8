#pragma once

#include "canceltoken.h"
#include "events.h"
#include "outcome.h"
#include "runrecord.h"
#include "trace.h"

#include <QThread>
#include <atomic>
#include <functional>

// Runs one command off the GUI thread. The command owns the port from open to close and
// writes what it does into its record, which the GUI reads when it redraws; the worker only
// relays what must be shown as it happens, through queued signals and the log's sink.
class CommandWorker : public QThread {
    Q_OBJECT
public:
    using Work = std::function<Outcome(LinkEvents&, Beeper&, const CancelToken&, RunRecord&)>;
    // trace, when given, takes every event with its time (on the worker's thread). record
    // must outlive the worker.
    CommandWorker(Work work, Beeper& beeper, RunRecord& record, TraceRecorder::Sink trace = {},
                  QObject* parent = nullptr);
    ~CommandWorker() override;

    void requestStop() { m_cancel.request(); }
    // Valid once finished() has been emitted.
    const Outcome& outcome() const { return m_outcome; }
    // The receiver of remaining() calls this once it has shown a count.
    void countShown() { --m_countsQueued; }

signals:
    void remaining(qint64 count, qint64 total);
    void acknowledged();
    void bladeEnterConsumed();

protected:
    void run() override;

private:
    friend class WorkerRelay;
    Work m_work;
    Beeper& m_beeper;
    RunRecord& m_record;
    TraceRecorder::Sink m_trace;
    CancelToken m_cancel;
    Outcome m_outcome;
    // Counts on their way to the GUI; the worker waits when the GUI falls far behind.
    std::atomic<int> m_countsQueued{0};
};
