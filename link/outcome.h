#pragma once

#include "failure.h"

// How a command ended.
struct Outcome {
    enum class Status { Completed, Stopped, Failed };
    enum class Command { Console, Cut };
    Status status = Status::Completed;
    Command command = Command::Cut;
    Failure failure;          // set when Failed (and kind Stopped when Stopped)
    bool acknowledged = false; // console: the cutter said status 0
    qint64 remaining = 0;      // job: records not yet handled when it ended
    qint64 framesSent = 0;     // frames written
    qint64 unacknowledged = 0; // frames whose first reply did not say status 0
    qint64 unfinished = 0;     // records sent whose second reply did not say done (status 1)
    // A cut: where it stands for resuming. Records are numbered from 1 in the file.
    qint64 lastFinished = 0;     // the last record whose second reply said done (status 1)
    qint64 resumeAt = 0;         // the first record, from the start on, not finished; 0: none
    bool resumeSentBefore = false; // that record's frame went out: it may have been cut in part
    qint64 bladeRecord = 0;      // the record that went out as code 15, 0 when none

    bool completed() const { return status == Status::Completed; }
    // Completed, but the cutter did not acknowledge every frame or did not report every
    // record it was sent finished.
    bool completedWithFaults() const
    {
        return completed() && (unacknowledged > 0 || unfinished > 0);
    }

    // What the next run of this job should be, the same for every front end: where to start,
    // and whether the first code-1 record is still to go out as 15. asked is what this run
    // was asked for; a run that failed before its first record leaves it as it was.
    struct NextRun {
        qint64 startAt = 1;
        bool bladeEnter = false;
    };
    NextRun nextRun(NextRun asked) const;
    // How the command ended, in one line for logs: "end: completed, 14 frames, all
    // acknowledged".
    QString summary() const;

    static Outcome fromFailure(const Failure& f)
    {
        Outcome o;
        o.status = f.kind == ErrorKind::Stopped ? Status::Stopped : Status::Failed;
        o.failure = f;
        return o;
    }
};
