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
    // A cut: where it stands for resuming. Records are numbered from 1 in the file.
    qint64 lastFinished = 0;     // the last record whose second reply said done (status 1)
    qint64 resumeAt = 0;         // the first record, from the start on, not finished; 0: none
    bool resumeSentBefore = false; // that record's frame went out: it may have been cut in part
    qint64 bladeRecord = 0;      // the record that went out as code 15, 0 when none

    bool completed() const { return status == Status::Completed; }
    // Completed, but the cutter did not acknowledge every frame it was sent.
    bool completedUnacknowledged() const { return completed() && unacknowledged > 0; }
    // "2 of 14 frames were not acknowledged." for a cut, "The cutter did not acknowledge the
    // command." for a console command; empty when everything sent was acknowledged.
    QString unacknowledgedText() const;
    // How the command ended, in one line for logs: "end: completed, 14 frames, all
    // acknowledged".
    QString summary() const;
    // "Resume at record 7." and, when its frame went out, that it may have been cut in part;
    // empty when there is nothing to resume.
    QString resumeText() const;

    static Outcome fromFailure(const Failure& f)
    {
        Outcome o;
        o.status = f.kind == ErrorKind::Stopped ? Status::Stopped : Status::Failed;
        o.failure = f;
        return o;
    }
};
