/*
 * Keeps one command's standing behind m_mutex and wakes listeners as it moves. begin(), the link
 * events and end() make their edits through changed(), which raises the version and then calls the
 * listeners. Traffic passes through a TraceRecorder that hands its events back into m_lines, while
 * the counts stay in the shared RunRecord and are read at snapshot time. end() takes the final
 * state from that record, so the outcome must be in it beforehand.
 */
#include "runboard.h"

#include "messages.h"

void RunBoard::begin(const Command& command, std::shared_ptr<const RunRecord> record,
                     std::function<void()> stop)
{
    changed([&] {
        m_state = State::Running;
        ++m_run;
        m_command = command;
        m_record = std::move(record);
        m_quietMs = 0;
        m_stop = std::move(stop);
        m_lines.clear();
        m_trace = std::make_unique<TraceRecorder>(
            [this](TraceEvent&& e) { // under m_mutex: called from the events below
                m_lines.push_back(std::move(e));
                if (m_lines.size() > kLogLines)
                    m_lines.pop_front();
            });
    });
}

void RunBoard::end()
{
    changed([&] {
        // From here requestStop() answers false, and whatever the stop function captured is
        // released.
        m_stop = nullptr;
        m_quietMs = 0;
        const Outcome outcome = m_record ? m_record->snapshot().outcome : Outcome{};
        m_state = outcome.status == Outcome::Status::Completed ? State::Completed
                  : outcome.status == Outcome::Status::Stopped ? State::Stopped
                                                               : State::Failed;
        if (m_trace)
            m_trace->end(outcome);
    });
}

bool RunBoard::requestStop()
{
    std::lock_guard lock(m_mutex);
    if (!m_stop)
        return false;
    // Runs with m_mutex held, so end() cannot drop the function during the call. The function
    // itself must not call back into the board, since the mutex is not recursive.
    m_stop();
    return true;
}

RunBoard::Snapshot RunBoard::snapshot() const
{
    std::lock_guard lock(m_mutex);
    Snapshot s;
    s.version = m_version;
    s.number = m_run;
    s.state = m_state;
    s.command = m_command;
    s.quietMs = m_quietMs;
    if (m_record)
        s.run = m_record->snapshot();
    for (const TraceEvent& e : m_lines)
        s.log << e.line();
    const RunCounts& c = s.run.counts;
    // A pace needs at least one record done, which also avoids dividing by zero. With 25 of 100
    // done in 10000 ms, 10000 * 75 / 25 gives 30000 ms left.
    if (s.state == State::Running && c.done() > 0 && c.done() < c.total)
        s.msLeft = c.elapsedMs * (c.total - c.done()) / c.done();
    return s;
}

RunBoard::Phase RunBoard::phase() const
{
    std::lock_guard lock(m_mutex);
    return {m_run, m_state};
}

int RunBoard::addListener(std::function<void()> changed)
{
    std::lock_guard lock(m_listenersMutex);
    m_listeners.emplace_back(m_nextListener, std::move(changed));
    return m_nextListener++;
}

void RunBoard::removeListener(int id)
{
    // Waits for a call under way: the listener's object may be freed once this returns.
    std::lock_guard lock(m_listenersMutex);
    std::erase_if(m_listeners, [id](const auto& l) { return l.first == id; });
}

void RunBoard::changed(const std::function<void()>& change)
{
    {
        std::lock_guard lock(m_mutex);
        change();
        ++m_version;
    }
    // Outside the board's own lock, so that a listener may read a snapshot.
    std::lock_guard lock(m_listenersMutex);
    // Listeners run in the order they were added, with m_listenersMutex held; that is what makes
    // removeListener() wait.
    for (const auto& [id, listener] : m_listeners)
        listener();
}

void RunBoard::frameWritten(QByteArrayView bytes)
{
    changed([&] {
        m_quietMs = 0;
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

void RunBoard::dropped(QByteArrayView bytes)
{
    changed([&] {
        if (m_trace)
            m_trace->dropped(bytes);
    });
}

void RunBoard::tone(int frequencyHz, int durationMs)
{
    changed([&] {
        if (m_trace)
            m_trace->tone(frequencyHz, durationMs);
    });
}

void RunBoard::remaining(qint64, qint64)
{
    // The arguments go unused because snapshot() takes its counts from the record; the empty
    // change still raises the version and wakes the listeners.
    changed([] {});
}

void RunBoard::waiting(qint64 quietMs)
{
    // Told in whole seconds, once the line has been quiet for a while, as the dialog does.
    const qint64 shown = quietMs >= OperatorText::kQuietWorthTellingMs ? quietMs / 1000 * 1000 : 0;
    {
        // Repeats within one shown second end here without waking listeners. This lock must be
        // gone before changed() takes m_mutex again.
        std::lock_guard lock(m_mutex);
        if (shown == m_quietMs)
            return;
    }
    changed([&] { m_quietMs = shown; });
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

QString stateText(const RunBoard::Snapshot& s)
{
    using OperatorText::tr;
    switch (s.state) {
    case RunBoard::State::Idle:
        return tr("Idle");
    case RunBoard::State::Running:
        // waiting() stores 0 below the telling threshold, so a nonzero value alone selects the
        // silence text.
        return s.quietMs ? OperatorText::noReply(s.quietMs) : tr("Running");
    case RunBoard::State::Stopped:
        return tr("Stopped");
    case RunBoard::State::Failed:
        return tr("Failed");
    case RunBoard::State::Completed:
        return tr("Completed");
    }
    return {};
}
