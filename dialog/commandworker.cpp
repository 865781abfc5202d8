#include "commandworker.h"

class WorkerRelay : public LinkEvents {
public:
    explicit WorkerRelay(CommandWorker& w) : m_w(w) {}

    void remaining(qint64 count, qint64 total) override
    {
        {
            std::lock_guard lock(m_w.m_progressMutex);
            m_w.m_progress.record = m_w.m_firstRecord + total - count;
            m_w.m_progress.total = m_w.m_firstRecord + total - 1;
        }
        // Every count is shown, but a fast line must not bury the GUI under queued events.
        while (m_w.m_countsQueued.load() > 256 && !m_w.m_cancel.requested())
            QThread::usleep(200);
        ++m_w.m_countsQueued;
        emit m_w.remaining(count, total);
    }
    void frameWritten(QByteArrayView bytes) override
    {
        std::lock_guard lock(m_w.m_progressMutex);
        m_w.m_progress.quietMs = 0;
        m_w.m_progress.frame = bytes.toByteArray();
        m_w.m_progress.frameRecord = m_w.m_progress.record;
    }
    void waiting(qint64 quietMs) override
    {
        std::lock_guard lock(m_w.m_progressMutex);
        m_w.m_progress.quietMs = quietMs;
    }
    void recordUnfinished(qint64 record) override
    {
        std::lock_guard lock(m_w.m_progressMutex);
        addRecord(m_w.m_progress.unfinished, record);
    }
    void acknowledged() override { emit m_w.acknowledged(); }
    void bladeEnterConsumed() override { emit m_w.bladeEnterConsumed(); }

private:
    CommandWorker& m_w;
};

CommandWorker::CommandWorker(Work work, Beeper& beeper, TraceRecorder::Sink trace,
                             QObject* parent)
    : QThread(parent), m_work(std::move(work)), m_beeper(beeper), m_trace(std::move(trace))
{
}

CommandWorker::~CommandWorker()
{
    requestStop();
    wait();
}

CommandWorker::Progress CommandWorker::progress() const
{
    std::lock_guard lock(m_progressMutex);
    return m_progress;
}

void CommandWorker::run()
{
    WorkerRelay relay(*this);
    if (!m_trace) {
        m_outcome = m_work(relay, m_beeper, m_cancel);
        return;
    }
    TraceRecorder trace(m_trace);
    EventFanOut events{&relay, &trace};
    m_outcome = m_work(events, m_beeper, m_cancel);
    trace.note(m_outcome.summary());
}
