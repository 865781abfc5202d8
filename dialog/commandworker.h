#pragma once

#include "canceltoken.h"
#include "events.h"
#include "outcome.h"
#include "picturepainter.h"
#include "trace.h"

#include <QByteArray>
#include <QThread>
#include <atomic>
#include <functional>
#include <mutex>

// Runs one command off the GUI thread. The command owns the port from open to close; the
// worker only relays what it reports: through queued signals, the log's sink, and a snapshot
// of where a run stands that the GUI reads when it redraws.
class CommandWorker : public QThread {
    Q_OBJECT
public:
    using Work = std::function<Outcome(LinkEvents&, Beeper&, const CancelToken&)>;
    // trace, when given, takes every event with its time (on the worker's thread).
    CommandWorker(Work work, Beeper& beeper, TraceRecorder::Sink trace = {},
                  QObject* parent = nullptr);
    ~CommandWorker() override;

    void requestStop() { m_cancel.request(); }
    // The number of the first record a run handles (its remaining() counts from there).
    void setFirstRecord(qint64 record) { m_firstRecord = record; }
    // Valid once finished() has been emitted.
    const Outcome& outcome() const { return m_outcome; }
    // The receiver of remaining() calls this once it has shown a count.
    void countShown() { --m_countsQueued; }

    // Where a run stands: the record being handled (numbered from 1 in the file, 0 before
    // the first), the job's last record, and the last frame written with its record.
    struct Progress {
        qint64 record = 0;
        qint64 total = 0;
        QByteArray frame;
        qint64 frameRecord = 0;
        qint64 quietMs = 0; // how long a reply has been awaited with the line silent
        RecordRanges unfinished; // records sent whose end the cutter never reported
    };
    Progress progress() const;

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
    TraceRecorder::Sink m_trace;
    CancelToken m_cancel;
    Outcome m_outcome;
    qint64 m_firstRecord = 1;
    // Counts on their way to the GUI; the worker waits when the GUI falls far behind.
    std::atomic<int> m_countsQueued{0};
    mutable std::mutex m_progressMutex;
    Progress m_progress;
};
