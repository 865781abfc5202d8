#pragma once

#include "failure.h"

// How a command ended.
struct Outcome {
    enum class Status { Completed, Stopped, Failed };
    Status status = Status::Completed;
    Failure failure;          // set when Failed (and kind Stopped when Stopped)
    bool acknowledged = false; // console: the cutter said status 0
    qint64 remaining = 0;      // job: records not yet handled when it ended
    qint64 framesSent = 0;     // job: frames written
    qint64 unacknowledged = 0; // job: frames whose first reply block did not say status 0

    bool completed() const { return status == Status::Completed; }
    static Outcome fromFailure(const Failure& f)
    {
        Outcome o;
        o.status = f.kind == ErrorKind::Stopped ? Status::Stopped : Status::Failed;
        o.failure = f;
        return o;
    }
};
