/*
 * Takes a job from its file to the cutter. run() opens and checks it, opens the port session and
 * hands over to runRecords(), which reads one record at a time and has sendRecord() scale it, send
 * it and read two replies. Failures below travel as KerflineError and leave as an Outcome, with
 * the counts reached so far.
 */
#include "cutrun.h"

#include "canceltoken.h"
#include "frame.h"
#include "jobreader.h"
#include "seriallink.h"
#include "size.h"

// m_scale reads m_settings, not the moved-from parameter; this relies on m_settings being declared
// first.
CutRun::CutRun(CutSettings settings, LinkEvents& events, Beeper& beeper,
               const CancelToken& cancel)
    : m_settings(std::move(settings)), m_events(events), m_beeper(beeper), m_cancel(cancel),
      m_scale(scaleFactor(m_settings.size))
{
}

Outcome CutRun::run()
{
    const QString& path = m_settings.jobPath;
    JobReader job;
    QString error;
    if (!job.open(path, &error))
        return Outcome::fromFailure({ErrorKind::CannotOpenJob, path, error});

    // Nothing reaches the cutter from a job that would end in garbage frames.
    const JobCheck check = checkJob(job);
    if (check.verdict == JobCheck::Verdict::CountInvalid)
        return Outcome::fromFailure(
            {ErrorKind::JobCountInvalid, path, QString(), check.count, 0});
    if (check.verdict == JobCheck::Verdict::Incomplete)
        return Outcome::fromFailure(
            {ErrorKind::JobIncomplete, path, QString(), check.count, check.completeRecords});

    try {
        PortSession session(m_settings.portField, m_settings.timeouts, &m_cancel);
        qint32 count = 0;
        // The check has already read through the job; readHeader() seeks back to the start, so the
        // records come from the first again.
        if (!job.readHeader(&count) || count == 0)
            return {};
        return runRecords(job, count, g_port);
    } catch (const KerflineError& e) {
        return Outcome::fromFailure(e.failure());
    }
}

Outcome CutRun::runRecords(JobReader& job, qint32 count, ByteLink& line)
{
    Outcome outcome;
    outcome.remaining = count;
    try {
        JobRecord record;
        while (outcome.remaining > 0) {
            // Asked before the record is read, so a stopped run still counts it as remaining.
            if (m_cancel.requested())
                throw KerflineError({ErrorKind::Stopped, line.name(), QString()});
            m_events.remaining(outcome.remaining, count);
            if (!job.next(record)) // the file changed since it was checked
                throw KerflineError({ErrorKind::JobIncomplete, m_settings.jobPath, QString(),
                                     count, count - outcome.remaining});
            --outcome.remaining;

            quint8 code = record.code;
            switch (record.codeClass) {
            // Nothing is sent, yet the record has been counted off.
            case CodeClass::Skipped:
                break;
            case CodeClass::TwoValue:
                // Cleared at the first code-1 record, so later ones keep their code.
                if (m_settings.bladeEnter && code == 1) {
                    m_settings.bladeEnter = false;
                    m_events.bladeEnterConsumed();
                    code = 15;
                }
                sendRecord(code, record.coords, 2, 2000, line, outcome);
                break;
            case CodeClass::FourValue:
                sendRecord(code, record.coords, 4, 3000, line, outcome);
                break;
            }
        }
    } catch (const KerflineError& e) {
        // fromFailure() is given only the failure, so the counts are carried over by hand.
        Outcome failed = Outcome::fromFailure(e.failure());
        failed.remaining = outcome.remaining;
        failed.framesSent = outcome.framesSent;
        failed.unacknowledged = outcome.unacknowledged;
        return failed;
    }
    return outcome;
}

void CutRun::sendRecord(quint8 code, const qint32* coords, int n, int toneHz, ByteLink& line,
                        Outcome& outcome)
{
    qint32 scaled[4];
    for (int i = 0; i < n; ++i)
        scaled[i] = scaleCoordinate(coords[i], m_scale);
    // Only the first n values are set, and the frame is given no more than those.
    const Frame frame = buildFrame(code, {scaled, static_cast<size_t>(n)});
    // A reply that came too late for the frame before must not pass for this frame's.
    line.discardInput();
    line.write(frame.view());
    ++outcome.framesSent;
    m_events.frameWritten(frame.view());

    // Block one says 0 when the cutter took the frame, block two 1 when it is done. Each
    // block is read into a fresh buffer, so only a status byte that arrived can count.
    for (int expected : {0, 1}) {
        quint8 reply[kReplyBlockSize];
        const qint64 got = line.read(reply, kReplyBlockSize);
        m_events.replyRead({reply, got});
        const bool yes = replyStatus(reply, got) == expected;
        // Both blocks are read whatever the first says. Only a missing 0 counts as unacknowledged;
        // a missing 1 just leaves out its tone.
        if (expected == 0 && !yes)
            ++outcome.unacknowledged;
        if (yes) {
            m_events.tone(toneHz, 10);
            m_beeper.Beep(toneHz, 10);
        }
    }
}
