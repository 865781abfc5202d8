#include "runrecord.h"

#include <algorithm>

bool holdsRecord(const RecordRanges& ranges, qint64 record)
{
    auto it = std::upper_bound(ranges.begin(), ranges.end(), record,
                               [](qint64 r, const std::pair<qint64, qint64>& range) {
                                   return r < range.first;
                               });
    return it != ranges.begin() && record <= std::prev(it)->second;
}

void addRecord(RecordRanges& ranges, qint64 record)
{
    if (!ranges.empty() && ranges.back().second + 1 == record)
        ranges.back().second = record;
    else if (ranges.empty() || ranges.back().second < record)
        ranges.emplace_back(record, record);
}

void RunRecord::begin(bool isCut, qint64 firstRecord)
{
    std::lock_guard lock(m_mutex);
    m_state = RunState{};
    m_state.begun = true;
    m_state.isCut = isCut;
    m_state.counts.firstRecord = std::max<qint64>(firstRecord, 1);
    m_clock.start();
}

void RunRecord::setTotal(qint64 total)
{
    std::lock_guard lock(m_mutex);
    m_state.counts.total = total;
}

void RunRecord::recordRead(bool skipped)
{
    std::lock_guard lock(m_mutex);
    ++m_state.counts.read;
    if (skipped)
        ++m_state.counts.skipped;
}

void RunRecord::bladeSwapped(qint64 record)
{
    std::lock_guard lock(m_mutex);
    m_state.counts.bladeRecord = record;
}

void RunRecord::frameOut(qint64 record, QByteArrayView frame)
{
    std::lock_guard lock(m_mutex);
    m_state.counts.inFlight = record;
    m_state.frame = frame.toByteArray();
    m_state.frameRecord = record;
    m_state.quietMs = 0;
}

void RunRecord::frameWritten()
{
    std::lock_guard lock(m_mutex);
    ++m_state.counts.sent;
}

void RunRecord::acknowledged()
{
    std::lock_guard lock(m_mutex);
    ++m_state.counts.acknowledged;
}

void RunRecord::replyCutShort()
{
    std::lock_guard lock(m_mutex);
    RunCounts& c = m_state.counts;
    if (!c.firstCutShort)
        c.firstCutShort = c.inFlight;
}

void RunRecord::repliesIn(Done done)
{
    std::lock_guard lock(m_mutex);
    RunCounts& c = m_state.counts;
    const qint64 record = c.inFlight;
    c.inFlight = 0;
    if (done == Done::Yes) {
        ++c.finished;
        c.lastFinished = record;
        c.firstUnanswered = 0;
        return;
    }
    addUnfinished(record, done == Done::No ? &c.firstRefused : &c.firstUnanswered);
}

void RunRecord::addUnfinished(qint64 record, qint64* first)
{
    addRecord(m_state.unfinished, record);
    if (!m_state.counts.firstUnfinished)
        m_state.counts.firstUnfinished = record;
    if (!*first)
        *first = record;
}

void RunRecord::setQuiet(qint64 quietMs)
{
    std::lock_guard lock(m_mutex);
    m_state.quietMs = quietMs;
}

Outcome RunRecord::end(Outcome outcome)
{
    std::lock_guard lock(m_mutex);
    RunCounts& c = m_state.counts;
    if (c.inFlight) {
        addUnfinished(c.inFlight, &c.firstUnanswered);
        c.inFlight = 0;
    }
    c.elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    m_state.quietMs = 0;
    m_state.ended = true;
    m_state.begun = true;
    outcome.counts = c;
    m_state.outcome = outcome;
    return outcome;
}

RunState RunRecord::snapshot() const
{
    std::lock_guard lock(m_mutex);
    RunState s = m_state;
    if (s.running() && m_clock.isValid())
        s.counts.elapsedMs = m_clock.elapsed();
    return s;
}
