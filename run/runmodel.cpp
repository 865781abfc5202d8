/*
 * Collects what a command does into one RunState under m_mutex and copies it out to readers on
 * other threads. The progress calls, from beginRecords() to end(), edit that state without notice;
 * begin(), the link events and finish() go through changed(), which also raises the version and
 * calls listeners, so new counts are noticed with the next event. For each frame, frameOut() marks
 * the record in flight and repliesIn() settles it. end() settles what is left and stores the
 * outcome, from which finish() then derives the state.
 */
#include "runmodel.h"

#include "messages.h"

#include <algorithm>

bool holdsRecord(const RecordRanges& ranges, qint64 record)
{
    // Finds the first range that starts after the record; only the one before it can hold the
    // record. With 3-5 and 9-9, record 5 lands on 9-9 and steps back to 3-5, a hit; 7 steps back
    // to the same range and misses; 2 has no range before it.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), record,
                               [](qint64 r, const std::pair<qint64, qint64>& range) {
                                   return r < range.first;
                               });
    return it != ranges.begin() && record <= std::prev(it)->second;
}

void addRecord(RecordRanges& ranges, qint64 record)
{
    // After 4-6, record 7 extends the range to 4-7 and record 9 opens 9-9. A number not above the
    // last one held is dropped, which keeps the ranges sorted and disjoint.
    if (!ranges.empty() && ranges.back().second + 1 == record)
        ranges.back().second = record;
    else if (ranges.empty() || ranges.back().second < record)
        ranges.emplace_back(record, record);
}

void RunModel::begin(const Command& command, std::function<void()> stop)
{
    changed([&] {
        m_state = State::Running;
        ++m_number;
        m_command = command;
        m_run = RunState{};
        m_run.begun = true;
        m_run.isCut = command.isCut;
        m_run.counts.firstRecord = std::max<qint64>(command.isCut ? command.startAt : 1, 1);
        m_startMs = m_now();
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

void RunModel::finish()
{
    changed([&] {
        m_stop = nullptr;
        const Outcome& outcome = m_run.outcome;
        m_state = outcome.status == Outcome::Status::Completed ? State::Completed
                  : outcome.status == Outcome::Status::Stopped ? State::Stopped
                                                               : State::Failed;
        if (m_trace)
            m_trace->end(outcome);
    });
}

bool RunModel::requestStop()
{
    std::lock_guard lock(m_mutex);
    if (!m_stop)
        return false;
    m_stop();
    return true;
}

// Resets the run and its start time even after begin(), so elapsed time counts from here. A run
// given no begin() works too; the command, its number and the state are left alone.
void RunModel::beginRecords(bool isCut, qint64 firstRecord)
{
    std::lock_guard lock(m_mutex);
    m_run = RunState{};
    m_run.begun = true;
    m_run.isCut = isCut;
    m_run.counts.firstRecord = std::max<qint64>(firstRecord, 1);
    m_startMs = m_now();
}

void RunModel::jobChecked(const JobIdentity& job)
{
    std::lock_guard lock(m_mutex);
    m_run.job = job;
}

void RunModel::setClock(MsClock clock)
{
    // m_startMs is not converted, so a clock set during a run would be subtracted from a start
    // time taken by another.
    std::lock_guard lock(m_mutex);
    m_now = std::move(clock);
}

void RunModel::setTotal(qint64 total)
{
    std::lock_guard lock(m_mutex);
    m_run.counts.total = total;
}

void RunModel::recordRead(bool skipped)
{
    std::lock_guard lock(m_mutex);
    // RunState::record() builds on this count: with first record 5 and three read, the record in
    // hand is 5 + 3 - 1 = 7.
    ++m_run.counts.read;
    if (skipped)
        ++m_run.counts.skipped;
}

void RunModel::bladeSwapped(qint64 record)
{
    std::lock_guard lock(m_mutex);
    m_run.counts.bladeRecord = record;
}

void RunModel::frameOut(qint64 record, QByteArrayView frame)
{
    std::lock_guard lock(m_mutex);
    // Set before the write, so that if the write throws, end() still finds the record and lists it
    // as unfinished.
    m_run.counts.inFlight = record;
    m_run.frame = frame.toByteArray();
    m_run.frameRecord = record;
}

void RunModel::frameSent()
{
    std::lock_guard lock(m_mutex);
    ++m_run.counts.sent;
}

void RunModel::frameAcknowledged()
{
    std::lock_guard lock(m_mutex);
    ++m_run.counts.acknowledged;
}

void RunModel::replyCutShort()
{
    std::lock_guard lock(m_mutex);
    RunCounts& c = m_run.counts;
    // Zero means none yet, as records are numbered from 1. This must run before repliesIn() clears
    // inFlight.
    if (!c.firstCutShort)
        c.firstCutShort = c.inFlight;
}

void RunModel::repliesIn(Done done)
{
    std::lock_guard lock(m_mutex);
    RunCounts& c = m_run.counts;
    const qint64 record = c.inFlight;
    c.inFlight = 0;
    if (done == Done::Yes) {
        ++c.finished;
        c.lastFinished = record;
        // A finished record ends a stretch of silence. If 4 goes unanswered, 5 finishes and 6 goes
        // unanswered, firstUnanswered is 6 while firstUnfinished stays 4.
        c.firstUnanswered = 0;
        return;
    }
    addUnfinished(record, done == Done::No ? &c.firstRefused : &c.firstUnanswered);
}

// Takes no lock itself: the caller must hold m_mutex. first points at the counter for the reason,
// which keeps the earliest record.
void RunModel::addUnfinished(qint64 record, qint64* first)
{
    addRecord(m_run.unfinished, record);
    if (!m_run.counts.firstUnfinished)
        m_run.counts.firstUnfinished = record;
    if (!*first)
        *first = record;
}

Outcome RunModel::end(Outcome outcome)
{
    std::lock_guard lock(m_mutex);
    RunCounts& c = m_run.counts;
    // Still set when the command broke off between frameOut() and repliesIn(), by a failed write
    // or a stop during a reply wait. It is settled before the counts are copied into the outcome.
    if (c.inFlight) {
        addUnfinished(c.inFlight, &c.firstUnanswered);
        c.inFlight = 0;
    }
    c.elapsedMs = m_startMs >= 0 ? m_now() - m_startMs : 0;
    m_quietMs = 0;
    m_run.ended = true;
    m_run.begun = true;
    outcome.counts = c;
    m_run.outcome = outcome;
    return outcome;
}

RunModel::Snapshot RunModel::snapshot(bool withLog) const
{
    std::lock_guard lock(m_mutex);
    Snapshot s;
    s.version = m_version;
    s.number = m_number;
    s.state = m_state;
    s.command = m_command;
    s.quietMs = m_quietMs;
    s.run = m_run;
    // The running time is worked out in the copy only; once end() has stored the final figure,
    // that one is shown.
    if (s.run.running() && m_startMs >= 0)
        s.run.counts.elapsedMs = m_now() - m_startMs;
    if (withLog)
        for (const TraceEvent& e : m_lines)
            s.log << e.line();
    const RunCounts& c = s.run.counts;
    // Between end() and finish() the state still says Running, but run.running() is already false
    // and no estimate is given. With 20 of 50 done in 6000 ms, 6000 * 30 / 20 gives 9000 ms.
    if (s.run.running() && s.run.isCut && c.done() > 0 && c.done() < c.total)
        s.msLeft = c.elapsedMs * (c.total - c.done()) / c.done();
    return s;
}

RunModel::Phase RunModel::phase() const
{
    std::lock_guard lock(m_mutex);
    return {m_number, m_state};
}

int RunModel::addListener(std::function<void()> changed)
{
    std::lock_guard lock(m_listenersMutex);
    m_listeners.emplace_back(m_nextListener, std::move(changed));
    return m_nextListener++;
}

void RunModel::removeListener(int id)
{
    // Waits for a call under way: the listener's object may be freed once this returns.
    std::lock_guard lock(m_listenersMutex);
    std::erase_if(m_listeners, [id](const auto& l) { return l.first == id; });
}

void RunModel::changed(const std::function<void()>& change)
{
    {
        std::lock_guard lock(m_mutex);
        // Runs with m_mutex held, so the change must not call a method that locks it.
        change();
        ++m_version;
    }
    // Outside the model's own lock, so that a listener may read a snapshot.
    std::lock_guard lock(m_listenersMutex);
    for (const auto& [id, listener] : m_listeners)
        listener();
}

void RunModel::frameWritten(QByteArrayView bytes)
{
    changed([&] {
        m_quietMs = 0;
        if (m_trace)
            m_trace->frameWritten(bytes);
    });
}

void RunModel::replyRead(QByteArrayView bytes)
{
    changed([&] {
        if (m_trace)
            m_trace->replyRead(bytes);
    });
}

void RunModel::dropped(QByteArrayView bytes)
{
    changed([&] {
        if (m_trace)
            m_trace->dropped(bytes);
    });
}

void RunModel::tone(int frequencyHz, int durationMs)
{
    changed([&] {
        if (m_trace)
            m_trace->tone(frequencyHz, durationMs);
    });
}

void RunModel::remaining(qint64, qint64)
{
    changed([] {});
}

void RunModel::waiting(qint64 quietMs)
{
    // Told in whole seconds, once the line has been quiet for a while.
    const qint64 shown = quietMs >= OperatorText::kQuietWorthTellingMs ? quietMs / 1000 * 1000 : 0;
    {
        std::lock_guard lock(m_mutex);
        if (shown == m_quietMs)
            return;
    }
    changed([&] { m_quietMs = shown; });
}

const char* stateName(RunModel::State state)
{
    switch (state) {
    case RunModel::State::Idle:
        return "idle";
    case RunModel::State::Running:
        return "running";
    case RunModel::State::Stopped:
        return "stopped";
    case RunModel::State::Failed:
        return "failed";
    case RunModel::State::Completed:
        return "completed";
    }
    return "idle";
}

QString stateText(const RunModel::Snapshot& s)
{
    using OperatorText::tr;
    switch (s.state) {
    case RunModel::State::Idle:
        return tr("Idle");
    case RunModel::State::Running:
        return s.quietMs ? OperatorText::noReply(s.quietMs) : tr("Running");
    case RunModel::State::Stopped:
        return tr("Stopped");
    case RunModel::State::Failed:
        return tr("Failed");
    case RunModel::State::Completed:
        return tr("Completed");
    }
    return {};
}
