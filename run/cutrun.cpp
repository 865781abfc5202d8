#include "cutrun.h"

#include "canceltoken.h"
#include "frame.h"
#include "jobidentity.h"
#include "jobreader.h"
#include "portlink.h"
#include "replyreader.h"
#include "size.h"

#include <algorithm>

CutRun::CutRun(CutSettings settings, LinkEvents& events, Beeper& beeper,
               const CancelToken& cancel, RunModel* model)
    : m_settings(std::move(settings)), m_model(model ? *model : m_ownModel),
      m_events{&events, &m_model}, m_beeper(beeper), m_cancel(cancel),
      m_scale(scaleFactor(m_settings.size))
{
}

Outcome CutRun::run()
{
    m_model.beginRecords(true, m_settings.startAt);
    const QString& path = m_settings.jobPath;
    JobReader job;
    QString error;
    if (!job.open(path, &error))
        return end(Outcome::fromFailure({ErrorKind::CannotOpenJob, path, error}));

    // Nothing reaches the cutter from a job that would end in garbage frames.
    quint64 digest = 0;
    const JobCheck check = checkJob(job, &digest);
    if (check.verdict == JobCheck::Verdict::CountInvalid)
        return end(Outcome::fromFailure({ErrorKind::JobCountInvalid, path, QString(), check.count, 0}));
    if (check.verdict == JobCheck::Verdict::Incomplete)
        return end(Outcome::fromFailure(
            {ErrorKind::JobIncomplete, path, QString(), check.count, check.completeRecords}));
    m_model.jobChecked(identifyJob(path, check.endOffset));
    const qint64 start = m_settings.startAt;
    if (check.refusesStart(start))
        return end(Outcome::fromFailure({ErrorKind::StartInvalid, path, QString(), check.count, 0, start}));

    try {
        PortSession session(m_settings.portField, m_settings.timeouts, &m_cancel, &m_events);
        // Exactly the records checked go out: the file is walked again now that the port is
        // open, and from here on it is not read once it has been written to.
        job.guardAgainstChange();
        quint64 again = 0;
        const JobCheck now = checkJob(job, &again);
        qint32 header = 0;
        if (job.changeSeen() || again != digest || now.verdict != check.verdict ||
            now.completeRecords != check.completeRecords || !job.readHeader(&header) ||
            header != check.count)
            return end(Outcome::fromFailure({ErrorKind::JobChanged, path, QString()}));
        if (check.count == 0)
            return end({});
        return runRecords(job, check.count, g_port);
    } catch (const KerflineError& e) {
        return end(Outcome::fromFailure(e.failure())); // the port: nothing was sent
    }
}

Outcome CutRun::runRecords(JobReader& job, qint32 count, ByteLink& line)
{
    const qint64 start = std::max<qint64>(m_settings.startAt, 1);
    const qint64 total = count - start + 1;
    m_model.setTotal(total);
    qint64 number = start; // the next record to handle
    ReplyReader replies(line, m_events);
    try {
        JobRecord record;
        // The records before the start are read, not sent, and not counted down.
        for (qint64 i = 1; i < start; ++i)
            if (!job.next(record))
                throw KerflineError({ErrorKind::JobIncomplete, m_settings.jobPath, QString(), count,
                                     i - 1});
        for (qint64 remaining = total; remaining > 0; --remaining, ++number) {
            if (m_cancel.requested())
                throw KerflineError({ErrorKind::Stopped, line.name(), QString()});
            m_events.remaining(remaining, total);
            if (!job.next(record)) // the file changed since it was checked
                throw KerflineError(
                    job.changeSeen()
                        ? Failure{ErrorKind::JobChanged, m_settings.jobPath, QString()}
                        : Failure{ErrorKind::JobIncomplete, m_settings.jobPath, QString(), count,
                                  number - 1});
            m_model.recordRead(record.codeClass == CodeClass::Skipped);

            quint8 code = record.code;
            switch (record.codeClass) {
            case CodeClass::Skipped:
                break;
            case CodeClass::TwoValue:
                if (m_settings.bladeEnter && code == 1) {
                    m_settings.bladeEnter = false;
                    m_model.bladeSwapped(number);
                    m_events.bladeEnterConsumed();
                    code = 15;
                }
                sendRecord(code, record.coords, 2, 2000, line, replies, number);
                break;
            case CodeClass::FourValue:
                sendRecord(code, record.coords, 4, 3000, line, replies, number);
                break;
            }
        }
    } catch (const KerflineError& e) {
        return end(Outcome::fromFailure(e.failure()));
    }
    return end({});
}

void CutRun::sendRecord(quint8 code, const qint32* coords, int n, int toneHz, ByteLink& line,
                        ReplyReader& replies, qint64 number)
{
    qint32 scaled[4];
    for (int i = 0; i < n; ++i)
        scaled[i] = scaleCoordinate(coords[i], m_scale);
    const Frame frame = buildFrame(code, {scaled, static_cast<size_t>(n)});
    // A reply that came too late for the frame before must not pass for this frame's.
    line.discardInput();
    // From here on the cutter may have started on it, even when the write fails.
    m_model.frameOut(number, frame.view());
    line.write(frame.view());
    m_model.frameSent();
    m_events.frameWritten(frame.view());

    // Block one says 0 when the cutter took the frame, block two 1 when it is done. Each
    // block is read into a fresh buffer, so only a status byte that arrived can count.
    for (int expected : {0, 1}) {
        quint8 reply[kReplyBlockSize];
        const qint64 got = replies.read(reply, kReplyBlockSize);
        m_events.replyRead({reply, got});
        const int status = replyStatus(reply, got);
        if (status == expected) {
            if (expected == 0)
                m_model.frameAcknowledged();
            m_events.tone(toneHz, 10);
            m_beeper.Beep(toneHz, 10);
        } else if (status < 0) {
            m_model.replyCutShort();
        }
        if (expected == 1)
            m_model.repliesIn(status == 1    ? RunModel::Done::Yes
                              : status < 0 ? RunModel::Done::Unanswered
                                           : RunModel::Done::No);
    }
}
