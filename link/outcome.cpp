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
                   ? QStringLiteral("end: stopped, %1 records left%2")
                         .arg(remaining)
                         .arg(resumeAt ? QStringLiteral(", resume at record %1").arg(resumeAt)
                                       : QString())
                   : QStringLiteral("end: stopped");
    case Status::Failed:
        break;
    }
    QString line = QStringLiteral("end: failed: ") + failure.describe();
    if (resumeAt)
        line += QStringLiteral("; resume at record %1").arg(resumeAt);
    return line;
}

QString Outcome::resumeText() const
{
    if (resumeAt <= 0)
        return {};
    QString text = QStringLiteral("Resume at record %1.").arg(resumeAt);
    if (resumeSentBefore)
        text += QStringLiteral(" It was sent and not finished: it may have been cut in part.");
    return text;
}
