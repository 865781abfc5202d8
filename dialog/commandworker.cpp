/*
 * Runs the command on the worker thread and passes its events on: through the relay as signals to
 * the GUI and, when a trace sink is given, also to the recorder.
 */
#include "commandworker.h"

class WorkerRelay : public LinkEvents {
public:
    explicit WorkerRelay(CommandWorker& w) : m_w(w) {}

    // The wait also ends on a stop request: the destructor may be blocking the GUI thread, where
    // no count would then be shown.
    void remaining(qint64 count, qint64 total) override
    {
        // Every count is shown, but a fast line must not bury the GUI under queued events.
        while (m_w.m_countsQueued.load() > 256 && !m_w.m_cancel.requested())
            QThread::usleep(200);
        // Counted before the signal goes out, or countShown() could run first and take the number
        // below zero.
        ++m_w.m_countsQueued;
        emit m_w.remaining(count, total);
    }
    void acknowledged() override { emit m_w.acknowledged(); }
    void bladeEnterConsumed() override { emit m_w.bladeEnterConsumed(); }

private:
    CommandWorker& m_w;
};

CommandWorker::CommandWorker(Work work, Beeper& beeper, RunRecord& record,
                             TraceRecorder::Sink trace, QObject* parent)
    : QThread(parent), m_work(std::move(work)), m_beeper(beeper), m_record(record),
      m_trace(std::move(trace))
{
}

CommandWorker::~CommandWorker()
{
    requestStop();
    wait();
}

void CommandWorker::run()
{
    WorkerRelay relay(*this);
    if (!m_trace) {
        m_outcome = m_work(relay, m_beeper, m_cancel, m_record);
        return;
    }
    TraceRecorder trace(m_trace);
    EventFanOut events{&relay, &trace};
    m_outcome = m_work(events, m_beeper, m_cancel, m_record);
    trace.end(m_outcome);
}
