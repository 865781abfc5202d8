#pragma once

#include "outcome.h"

#include <QStringList>

class CancelToken;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnacknowledged = 3; // completed, but not every frame acknowledged
inline constexpr int kExitUnpublished = 4;    // done as asked, but the broker refused some of what was published
inline constexpr int kExitInterrupted = 130;  // by SIGINT; 128 + the signal in general

// How a command that ran ended, as its exit status.
inline int exitStatus(const Outcome& outcome)
{
    switch (outcome.status) {
    case Outcome::Status::Completed:
        return outcome.completedWithFaults() ? kExitUnacknowledged : kExitOk;
    case Outcome::Status::Stopped:
        return kExitInterrupted;
    case Outcome::Status::Failed:
        break;
    }
    return kExitFailed;
}

// A command that did as asked, whose publishing did not: the broker's refusal is not hidden
// behind a success. Any other status says more.
inline int withBus(int status, bool published)
{
    return status == kExitOk && !published ? kExitUnpublished : status;
}

// Each command takes the words after its name and returns the exit status. interrupt is
// requested by SIGINT and SIGTERM.
int runConsoleCommand(const QStringList& words, CancelToken& interrupt);
int runCutCommand(const QStringList& words, CancelToken& interrupt);
int runHistoryCommand(const QStringList& words);
int runHistorianCommand(const QStringList& words, CancelToken& interrupt);
int runInspectCommand(const QStringList& words);
int runPreviewCommand(const QStringList& words);
int runSimCommand(const QStringList& words, CancelToken& interrupt);
