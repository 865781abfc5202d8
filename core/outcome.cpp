/*
 * Works out what a command's counts mean once it has ended: where a cut can go on, what the next
 * run should be and the line for the log. RunCounts picks the record from its counters, and
 * Outcome builds on that through its own resumeAt(), which is 0 for a console command. Nothing
 * here changes the counts.
 */
#include "outcome.h"

#include "messages.h"

qint64 RunCounts::resumeAt() const
{
    if (firstRefused)
        return firstRefused;
    if (firstUnanswered)
        return firstUnanswered;
    if (inFlight)
        return inFlight;
    if (read == 0)
        return 0;
    // With firstRecord 5, total 11 and read 3 the next is 8; once all 11 are read, 5 + 11 = 16
    // lies past the last record and the answer is 0.
    const qint64 next = firstRecord + read;
    return next < firstRecord + total ? next : 0;
}

bool RunCounts::resumeSentBefore() const
{
    const qint64 at = resumeAt();
    // A record that is merely the next to read has never gone out and matches none of the three.
    return at > 0 && (at == inFlight || at == firstRefused || at == firstUnanswered);
}


Outcome::NextRun Outcome::nextRun(NextRun asked) const
{
    const qint64 at = resumeAt();
    if (command != Command::Cut || (!completed() && at <= 0))
        return asked;
    NextRun next;
    // A completed cut with nothing to resume starts over at record 1.
    next.startAt = at > 0 ? at : 1;
    // The swap is still due when it never happened, or happened to a record sent again.
    next.bladeEnter = asked.bladeEnter && (counts.bladeRecord == 0 || (at > 0 && counts.bladeRecord >= at));
    return next;
}

QString Outcome::summary() const
{
    using OperatorText::tr;
    const QString resume = resumeAt() ? QString::number(resumeAt()) : QString();
    switch (status) {
    case Status::Completed:
        if (command == Command::Console)
            return acknowledged() ? tr("end: acknowledged") : tr("end: not acknowledged");
        if (!completedWithFaults())
            return tr("end: completed, %1 frames, all acknowledged and finished")
                .arg(counts.sent);
        return tr("end: completed, %1 frames, %2 not acknowledged, %3 not finished")
            .arg(QString::number(counts.sent), QString::number(counts.unacknowledged()),
                 QString::number(counts.notFinished()));
    case Status::Stopped:
        if (command == Command::Console)
            return tr("end: stopped");
        return resume.isEmpty()
                   ? tr("end: stopped, %1 records left").arg(counts.left())
                   : tr("end: stopped, %1 records left, resume at record %2")
                         .arg(QString::number(counts.left()), resume);
    case Status::Failed:
        break;
    }
    return resume.isEmpty() ? tr("end: failed: %1").arg(failure.describe())
                            : tr("end: failed: %1; resume at record %2").arg(failure.describe(), resume);
}
