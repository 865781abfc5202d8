#include "canceltoken.h"
#include "clicommands.h"
#include "clioptions.h"
#include "clisession.h"
#include "clitext.h"
#include "cutrun.h"
#include "jobidentity.h"
#include "localpath.h"
#include "messages.h"
#include "portname.h"
#include "size.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace {
// Trace lines, plus a live progress line on standard error when it is a terminal: records
// done, the rate, the time left, and how long the cutter has been silent when it is, as the
// run's model has them.
class CutEvents : public TraceEvents {
public:
    CutEvents(bool trace, const RunModel& model)
        : TraceEvents(trace), m_model(model), m_live(isatty(2) != 0)
    {
    }

    void remaining(qint64, qint64) override { showSoon(); }
    void replyRead(QByteArrayView bytes) override
    {
        TraceEvents::replyRead(bytes);
        showSoon();
    }
    void waiting(qint64) override { showSoon(); }
    // The last state shown stays on the terminal; make it the final one.
    void finish()
    {
        if (!m_shown)
            return;
        show();
        say(stderr, QStringLiteral("\n"));
    }

private:
    void showSoon()
    {
        if (!m_clock.isValid())
            m_clock.start();
        const qint64 ms = m_clock.elapsed();
        if (m_shown && ms - m_lastShown < 100)
            return;
        m_lastShown = ms;
        show();
    }
    void show()
    {
        if (!m_live || !m_clock.isValid())
            return;
        const RunModel::Snapshot s = m_model.snapshot(false);
        const RunCounts& c = s.run.counts;
        const double rate = c.elapsedMs > 0 ? c.done() * 1000.0 / c.elapsedMs : 0.0;
        QString line = QStringLiteral("%1 of %2 records  %3/s  ")
                           .arg(c.done())
                           .arg(c.total)
                           .arg(rate, 0, 'f', 1);
        line += s.quietMs ? OperatorText::noReply(s.quietMs)
                          : (s.msLeft >= 0 ? OperatorText::duration((s.msLeft + 999) / 1000)
                                           : QStringLiteral("--:--")) +
                                QStringLiteral(" left");
        // Rewritten in place; blanks cover what a longer line left behind.
        say(stderr, QLatin1Char('\r') + line.leftJustified(70));
        m_shown = true;
    }

    const RunModel& m_model;
    bool m_live;
    bool m_shown = false;
    QElapsedTimer m_clock;
    qint64 m_lastShown = 0;
};

// The program as a pasted line names it: its name where the shell finds this very program by
// it, else its whole path (a Windows install folder is on no PATH unless the installer put it
// there, and cmd.exe opens in the user's folder).
QString programWord()
{
#ifdef Q_OS_WIN
    const QString self = QCoreApplication::applicationFilePath();
    const QString found = QStandardPaths::findExecutable(QStringLiteral("kerfline-cli"));
    if (found.isEmpty() || QFileInfo(found).canonicalFilePath().compare(QFileInfo(self).canonicalFilePath(),
                                                                         Qt::CaseInsensitive) != 0)
        return QDir::toNativeSeparators(self);
#endif
    return QStringLiteral("kerfline-cli");
}

// The command that goes on where this run stopped, for pasting back.
QString resumeLine(const CutSettings& run, const Outcome& outcome)
{
    const Outcome::NextRun next = outcome.nextRun({run.startAt, run.bladeEnter});
    // A name that starts with '-' must not be read as an option.
    QString job = run.jobPath;
    if (job.startsWith(QLatin1Char('-')))
        job.prepend(QStringLiteral("./"));
    QStringList words{programWord(), QStringLiteral("cut"), job, QStringLiteral("--port"),
                      run.portField, QStringLiteral("--size"), formatSize(run.size),
                      QStringLiteral("--from"), QString::number(next.startAt)};
    if (next.bladeEnter)
        words << QStringLiteral("--blade-enter");
    QString line = pasteLine(QStringLiteral("resume"), words);
    if (outcome.resumeSentBefore())
        line += QStringLiteral("\nkerfline-cli: record %1 was sent and not finished: it may have "
                               "been cut in part.")
                    .arg(outcome.resumeAt());
    return line;
}

// --resume: where the journal says the last run of this job on this port would go on, as
// long as the job is still the bytes that were cut. A usage error's status when there is
// nothing to go on from.
std::optional<int> resumeFromJournal(const CommandLine& cl, RunSession& session, CutSettings* settings)
{
    const std::optional<JournalPlace> place = session.journal().place(settings->portField, settings->jobPath);
    if (!place || !place->run) // a window's chosen start is no place a run left
        return cl.usageError(QStringLiteral("--resume: the journal holds no place to go on from for %1 on %2")
                                 .arg(settings->jobPath, portKey(settings->portField)));
    if (place->state == QLatin1String("running"))
        return cl.usageError(QStringLiteral("--resume: %1 is being cut on %2 now")
                                 .arg(settings->jobPath, portKey(settings->portField)));
    if (!place->job.sameBytes(identifyJob(settings->jobPath, place->job.checkedBytes)))
        return cl.usageError(QStringLiteral("--resume: %1 is not the job that was cut on %2 (it changed "
                                            "since): there is nothing to go on from")
                                 .arg(settings->jobPath, portKey(settings->portField)));
    settings->startAt = place->startAt;
    settings->bladeEnter = settings->bladeEnter || place->bladeEnter;
    say(stderr, QStringLiteral("kerfline-cli: going on from record %1%2.\n")
                    .arg(place->startAt)
                    .arg(place->sentBefore ? QStringLiteral(", which was sent and not finished") : QString()));
    return std::nullopt;
}
} // namespace

int runCutCommand(const QStringList& words, CancelToken& interrupt)
{
    CommandLine cl(QStringLiteral("cut"), QStringLiteral("JOB --port P [options]"),
                   QStringLiteral("Sends a job to the cutter: every record with coordinates as one "
                                  "frame, its coordinates\nscaled by the size, and two replies "
                                  "read after each. The whole job is checked first."));
    cl.addPositional(QStringLiteral("JOB"), QStringLiteral("the job file"));
    CliOptions::addLine(cl);
    CliOptions::addSize(cl);
    cl.addFlag(QStringLiteral("blade-enter"),
               QStringLiteral("the first record of code 1 sent goes out as code 15"));
    CliOptions::addFrom(cl);
    cl.addFlag(QStringLiteral("resume"),
               QStringLiteral("go on where the last run of JOB on this port left off, as the journal "
                              "keeps it, after a stop or a kill alike"));
    CliSession::addOptions(cl);
    if (const auto status = cl.parse(words))
        return *status;
    if (cl.positional().size() != 1)
        return cl.usageError(cl.positional().isEmpty()
                                 ? QStringLiteral("cut needs a job file")
                                 : QStringLiteral("cut takes one job file, not %1").arg(cl.positional().size()));
    if (!cl.isSet(QStringLiteral("port")))
        return cl.usageError(QStringLiteral("cut needs --port"));
    if (cl.isSet(QStringLiteral("resume")) && cl.isSet(QStringLiteral("from")))
        return cl.usageError(QStringLiteral("--resume and --from each say where to start: give one"));
    if (cl.isSet(QStringLiteral("resume")) && cl.isSet(QStringLiteral("no-journal")))
        return cl.usageError(QStringLiteral("--resume reads the journal, which --no-journal leaves alone"));
    CutSettings settings;
    if (!CliOptions::size(cl, &settings.size) || !CliOptions::timeouts(cl, &settings.timeouts) ||
        !CliOptions::from(cl, &settings.startAt))
        return kExitUsage;
    settings.jobPath = pastedPath(cl.positional()[0]);
    settings.portField = cl.value(QStringLiteral("port"));
    settings.bladeEnter = cl.isSet(QStringLiteral("blade-enter"));
    LogFile log;
    if (cl.isSet(QStringLiteral("log")) && !log.open(cl.value(QStringLiteral("log"))))
        return kExitFailed;
    CliSession session;
    if (const auto status = session.start(cl, interrupt))
        return *status;
    if (cl.isSet(QStringLiteral("resume")))
        if (const auto status = resumeFromJournal(cl, session.session(), &settings))
            return *status;
    CutEvents progress(cl.isSet(QStringLiteral("trace")), session.session().model());
    EventFanOut events{&progress};
    if (log.events())
        events.add(*log.events());
    const Outcome outcome =
        session.session().run(RunRequest::cutOf(settings), events, CliOptions::beeper(cl));
    progress.finish();
    log.finish(outcome, interrupt);
    const bool published = session.finish();
    const int status = withBus(reportOutcome(outcome, QStringLiteral("cut")), published);
    if (outcome.resumeAt() > 0)
        say(stderr, resumeLine(settings, outcome) + QLatin1Char('\n'));
    return status;
}
