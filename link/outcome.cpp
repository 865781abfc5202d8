#include "outcome.h"

QString Outcome::unacknowledgedText() const
{
    if (unacknowledged <= 0)
        return {};
    if (command == Command::Console)
        return QStringLiteral("The cutter did not acknowledge the command.");
    return QStringLiteral("%1 of %2 frames were not acknowledged.")
        .arg(unacknowledged)
        .arg(framesSent);
}

QString Outcome::summary() const
{
    switch (status) {
    case Status::Completed:
        if (command == Command::Console)
            return acknowledged ? QStringLiteral("end: acknowledged")
                                : QStringLiteral("end: not acknowledged");
        return unacknowledged ? QStringLiteral("end: completed, %1 frames, %2 not acknowledged")
                                    .arg(framesSent)
                                    .arg(unacknowledged)
                              : QStringLiteral("end: completed, %1 frames, all acknowledged")
                                    .arg(framesSent);
    case Status::Stopped:
        return command == Command::Cut
                   ? QStringLiteral("end: stopped, %1 records left").arg(remaining)
                   : QStringLiteral("end: stopped");
    case Status::Failed:
        break;
    }
    return QStringLiteral("end: failed: ") + failure.describe();
}
