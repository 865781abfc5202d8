#pragma once

#include "failure.h"

// What a command has done, counted as it went. Records are numbered from 1 in the file.
struct RunCounts {
    qint64 firstRecord = 1;  // a run handles the records from this one on
    qint64 total = 0;        // records from firstRecord to the job's end; 0 for a console command
    qint64 read = 0;         // records taken from the file, from firstRecord on
    qint64 skipped = 0;      // of those, records without coordinates: nothing to send
    qint64 sent = 0;         // frames written
    qint64 acknowledged = 0; // frames whose first (console: only) reply said status 0
    qint64 finished = 0;     // records whose second reply said done (status 1)
    qint64 inFlight = 0;     // the record whose frame is out and whose replies are awaited
    qint64 lastFinished = 0; // the last record whose second reply said done
    qint64 firstUnfinished = 0; // the first record sent that the cutter never said was done
    qint64 firstCutShort = 0; // the first record one of whose replies never came whole
    qint64 firstRefused = 0; // the first record whose second reply came and did not say done
    // The first of the records at the end that were sent and never answered whole (a reply
    // cut short, or none): 0 once a later record is reported done, as the cutter went on.
    qint64 firstUnanswered = 0;
    qint64 bladeRecord = 0;  // the record that went out as code 15, 0 when none
    qint64 elapsedMs = 0;    // from the command's start to its end (or to now)

    // Records the cutter has nothing more to do for: those reported done, and those that
    // carry nothing to send.
    qint64 done() const { return finished + skipped; }
    qint64 left() const { return total - done(); }
    qint64 unacknowledged() const { return sent - acknowledged; }
    qint64 notFinished() const { return sent - finished - (inFlight ? 1 : 0); }
    // Where a run would go on if it ended now: the first record the cutter said it had not
    // done, else the first of those it never answered after its last record reported done,
    // else the record in flight, else the next to read; 0 when nothing was read or every
    // record was done.
    qint64 resumeAt() const;
    // The first record one of whose replies never came whole, when the cutter went on past
    // it and nothing is to be resumed: where to look; 0 otherwise.
    qint64 unconfirmedPassed() const { return resumeAt() > 0 ? 0 : firstCutShort; }
    // That record's frame went out: the cutter may have cut it in part.
    bool resumeSentBefore() const;
};

// How a command ended, with what it had done by then.
struct Outcome {
    enum class Status { Completed, Stopped, Failed };
    enum class Command { Console, Cut };
    Status status = Status::Completed;
    Command command = Command::Cut;
    Failure failure; // set when Failed (and kind Stopped when Stopped)
    RunCounts counts;

    bool completed() const { return status == Status::Completed; }
    // A console command: the cutter's reply said status 0.
    bool acknowledged() const { return counts.acknowledged > 0; }
    qint64 resumeAt() const { return command == Command::Cut ? counts.resumeAt() : 0; }
    bool resumeSentBefore() const { return resumeAt() > 0 && counts.resumeSentBefore(); }
    // Completed, but the cutter did not acknowledge every frame or, for a cut, did not report
    // every record it was sent finished.
    bool completedWithFaults() const
    {
        return completed() && (counts.unacknowledged() > 0 ||
                               (command == Command::Cut && counts.notFinished() > 0));
    }

    // What the next run of this job should be, the same for every front end: where to start,
    // and whether the first code-1 record is still to go out as 15. asked is what this run
    // was asked for; a run that failed before its first record leaves it as it was.
    struct NextRun {
        qint64 startAt = 1;
        bool bladeEnter = false;
    };
    NextRun nextRun(NextRun asked) const;
    // How the command ended, in one line for logs, in the operator's language: "end:
    // completed, 14 frames, all acknowledged and finished".
    QString summary() const;

    static Outcome fromFailure(const Failure& f)
    {
        Outcome o;
        o.status = f.kind == ErrorKind::Stopped ? Status::Stopped : Status::Failed;
        o.failure = f;
        return o;
    }
};
