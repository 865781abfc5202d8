/*
 * Holds the state of the current or last run behind a mutex, and gives readers copies of it
 * through snapshot(). Changes to that state go through changed(), which raises the version and
 * then calls the listener. begin() starts afresh, the events that follow update progress and the
 * log, and end() records the outcome.
 */
#include "runboard.h"

#include "messages.h"

void RunBoard::begin(const Command& command, std::function<void()> stop)
{
    changed([&] {
        // The version outlives the reset: it keeps rising from run to run, so a reader comparing
        // numbers does not take a new run for a state it has seen.
        const quint64 version = m_now.version;
        m_now = Snapshot{};
        m_now.version = version;
        m_now.state = State::Running;
        m_now.command = command;
        m_stop = std::move(stop);
        m_lines.clear();
        m_trace = std::make_unique<TraceRecorder>(
            [this](TraceEvent&& e) { // under m_mutex: called from the events below
                // The oldest line goes once there are more than kLogLines, so a long run keeps
                // only its latest events.
                m_lines.push_back(std::move(e));
                if (m_lines.size() > kLogLines)
                    m_lines.pop_front();
            });
        m_clock.start();
    });
}

void RunBoard::end(const Outcome& outcome)
{
    changed([&] {
        // From here on requestStop() finds nothing to stop and returns false.
        m_stop = nullptr;
        m_now.state = outcome.status == Outcome::Status::Completed ? State::Completed
                      : outcome.status == Outcome::Status::Stopped ? State::Stopped
                                                                   : State::Failed;
        // With 100 in total, a cut that ended with 30 remaining shows 70 done, and a completed one
        // shows 100.
        if (m_now.total > 0 && m_now.command.isCut)
            m_now.done = m_now.total - (outcome.completed() ? 0 : outcome.remaining);
        m_now.msLeft = -1;
        m_now.quietMs = 0;
        m_now.outcome = outcome;
        if (m_trace)
            m_trace->note(outcome.summary());
    });
}

bool RunBoard::requestStop()
{
    std::lock_guard lock(m_mutex);
    if (!m_stop)
        return false;
    // Called with the lock held, so end() on another thread cannot clear the function while it
    // runs.
    m_stop();
    return true;
}

RunBoard::Snapshot RunBoard::snapshot() const
{
    std::lock_guard lock(m_mutex);
    Snapshot s = m_now;
    for (const TraceEvent& e : m_lines)
        s.log << e.line();
    // Assumes the pace so far holds: 30 of 120 done after 60000 ms leaves 60000 * 90 / 30 = 180000
    // ms. Needing done above 0 also keeps the division valid.
    if (s.state == State::Running && s.done > 0 && s.done < s.total)
        s.msLeft = m_clock.elapsed() * (s.total - s.done) / s.done;
    return s;
}

void RunBoard::setListener(std::function<void()> listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

void RunBoard::changed(const std::function<void()>& change)
{
    std::function<void()> listener;
    {
        std::lock_guard lock(m_mutex);
        change();
        ++m_now.version;
        // Copied under the lock but called after it is released, so the listener may itself call
        // snapshot(). One replaced at that moment may still be called once more.
        listener = m_listener;
    }
    if (listener)
        listener();
}

void RunBoard::frameWritten(QByteArrayView bytes)
{
    changed([&] {
        m_now.quietMs = 0;
        m_now.frame = bytes.toByteArray();
        m_now.frameRecord = m_now.record;
        if (m_trace)
            m_trace->frameWritten(bytes);
    });
}

void RunBoard::replyRead(QByteArrayView bytes)
{
    changed([&] {
        if (m_trace)
            m_trace->replyRead(bytes);
    });
}

void RunBoard::tone(int frequencyHz, int durationMs)
{
    changed([&] {
        if (m_trace)
            m_trace->tone(frequencyHz, durationMs);
    });
}

void RunBoard::remaining(qint64 count, qint64 total)
{
    changed([&] {
        m_now.total = total;
        m_now.done = total - count;
        // Starting at 10 with 45 of 50 remaining, the record is 10 + 50 - 45 = 15.
        m_now.record = m_now.command.startAt + total - count;
    });
}

void RunBoard::recordUnfinished(qint64 record)
{
    changed([&] { addRecord(m_now.unfinished, record); });
}

void RunBoard::waiting(qint64 quietMs)
{
    // Told in whole seconds, once the line has been quiet for a while, as the dialog does.
    const qint64 shown = quietMs >= OperatorText::kQuietWorthTellingMs ? quietMs / 1000 * 1000 : 0;
    {
        std::lock_guard lock(m_mutex);
        // The same whole second again is no change: it neither raises the version nor wakes the
        // listener.
        if (shown == m_now.quietMs)
            return;
    }
    changed([&] { m_now.quietMs = shown; });
}

const char* stateName(RunBoard::State state)
{
    switch (state) {
    case RunBoard::State::Idle:
        return "idle";
    case RunBoard::State::Running:
        return "running";
    case RunBoard::State::Stopped:
        return "stopped";
    case RunBoard::State::Failed:
        return "failed";
    case RunBoard::State::Completed:
        return "completed";
    }
    return "idle";
}
