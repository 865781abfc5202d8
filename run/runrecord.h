#pragma once

#include "outcome.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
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
    bool begun = false;  // a command has begun since the record was made
    bool isCut = false;
    bool ended = false;
    RunCounts counts;     // elapsedMs runs on until the end
    QByteArray frame;     // the last frame written
    qint64 frameRecord = 0; // and its record
    RecordRanges unfinished; // records sent that the cutter never said were done
    qint64 quietMs = 0;   // how long a reply has been awaited with the line silent
    Outcome outcome;      // how it ended, once ended

    bool running() const { return begun && !ended; }
    // The record in hand: in flight, or the next to read; 0 before the first.
    qint64 record() const
    {
        return counts.inFlight ? counts.inFlight
                               : (counts.read ? counts.firstRecord + counts.read - 1 : 0);
    }
};

// What the command under way, or the last one, has done: written by the command on its own
// thread, read by every view (the dialog, the pendant's board, the command-line tool, the
// settings) from any thread. No view keeps counts of its own, so none can disagree. Every
// call takes a short lock and nothing else.
class RunRecord {
public:
    // A command begins, handling records from firstRecord on; what was recorded goes.
    void begin(bool isCut, qint64 firstRecord = 1);
    // The job holds total records from the first on.
    void setTotal(qint64 total);
    // The next record was read; skipped: it carries nothing to send.
    void recordRead(bool skipped);
    void bladeSwapped(qint64 record);
    // A record's frame is about to go out: from now on the cutter may have started on it.
    void frameOut(qint64 record, QByteArrayView frame);
    // That frame went out whole.
    void frameWritten();
    // The first reply to the frame in flight (a console command's only one) said status 0.
    void acknowledged();
    // A reply to the record in flight did not come whole (none, or cut short before its
    // status byte).
    void replyCutShort();
    // What the second reply to the record in flight said: done, not done, or nothing (it did
    // not come whole).
    enum class Done { Yes, No, Unanswered };
    void repliesIn(Done done);
    void setQuiet(qint64 quietMs);
    // The command ended: the outcome gets the counts, and a record still in flight is one
    // the cutter never said was done. Returns the outcome as every view will see it.
    Outcome end(Outcome outcome);

    RunState snapshot() const;

private:
    void addUnfinished(qint64 record, qint64* first);

    mutable std::mutex m_mutex;
    RunState m_state;
    QElapsedTimer m_clock;
};
