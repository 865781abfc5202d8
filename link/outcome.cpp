/*
 * Turns the fields left by an ended command into the request for the next run and into one line
 * for a log. Both methods only read, and both take a resumeAt above 0 to mean that a record is
 * still unfinished.
 */
#include "outcome.h"

Outcome::NextRun Outcome::nextRun(NextRun asked) const
{
    if (command != Command::Cut || (!completed() && resumeAt <= 0))
        return asked;
    // With resumeAt 7 the next run starts at record 7; a completed cut with nothing to resume
    // starts again at 1. If record 5 went out as code 15, resumeAt 3 keeps the swap due, while
    // resumeAt 6 drops it.
    NextRun next;
    next.startAt = resumeAt > 0 ? resumeAt : 1;
    // The swap is still due when it never happened, or happened to a record sent again.
    next.bladeEnter =
        asked.bladeEnter && (bladeRecord == 0 || (resumeAt > 0 && bladeRecord >= resumeAt));
    return next;
}

QString Outcome::summary() const
{
    switch (status) {
    case Status::Completed:
        if (command == Command::Console)
            return acknowledged ? QStringLiteral("end: acknowledged")
                                : QStringLiteral("end: not acknowledged");
        if (!unacknowledged && !unfinished)
            return QStringLiteral("end: completed, %1 frames, all acknowledged and finished")
                .arg(framesSent);
        return QStringLiteral("end: completed, %1 frames, %2 not acknowledged, %3 not finished")
            .arg(QString::number(framesSent), QString::number(unacknowledged),
                 QString::number(unfinished));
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
