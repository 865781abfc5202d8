#include "canceltoken.h"
#include "clicommands.h"
#include "clitext.h"
#include "cliwatchers.h"
#include "clioptions.h"
#include "cutrun.h"
#include "localpath.h"
#include "messages.h"
#include "size.h"

#include <QElapsedTimer>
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
// run's record has them.
class CutEvents : public TraceEvents {
public:
    CutEvents(bool trace, const RunRecord& record)
        : TraceEvents(trace), m_record(record), m_live(isatty(2) != 0)
    {
    }

    void remaining(qint64, qint64) override { showSoon(); }
    void replyRead(QByteArrayView bytes) override
    {
        TraceEvents::replyRead(bytes);
        showSoon();
    }
    void waiting(qint64 quietMs) override
    {
        // Counted in whole seconds: a line a second is enough.
        const qint64 shown = quietMs >= OperatorText::kQuietWorthTellingMs ? quietMs / 1000 : 0;
        if (shown == m_quietSeconds)
            return;
        m_quietSeconds = shown;
        show();
    }
    // The last state shown stays on the terminal; make it the final one.
    void finish()
    {
        if (!m_shown)
            return;
        m_quietSeconds = 0;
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
        const RunCounts c = m_record.snapshot().counts;
        const double rate = c.elapsedMs > 0 ? c.done() * 1000.0 / c.elapsedMs : 0.0;
        QString line = QStringLiteral("%1 of %2 records  %3/s  ")
                           .arg(c.done())
                           .arg(c.total)
                           .arg(rate, 0, 'f', 1);
        line += m_quietSeconds
                    ? OperatorText::noReply(m_quietSeconds * 1000)
                    : (rate > 0 ? OperatorText::duration(static_cast<qint64>(c.left() / rate))
                                : QStringLiteral("--:--")) +
                          QStringLiteral(" left");
        // Rewritten in place; blanks cover what a longer line left behind.
        say(stderr, QLatin1Char('\r') + line.leftJustified(70));
        m_shown = true;
    }

    const RunRecord& m_record;
    bool m_live;
    qint64 m_quietSeconds = 0;
    bool m_shown = false;
    QElapsedTimer m_clock;
    qint64 m_lastShown = 0;
};

// The command that goes on where this run stopped, for pasting back.
QString resumeLine(const CutSettings& run, const Outcome& outcome)
{
    const Outcome::NextRun next = outcome.nextRun({run.startAt, run.bladeEnter});
    // A name that starts with '-' must not be read as an option.
    QString job = run.jobPath;
    if (job.startsWith(QLatin1Char('-')))
        job.prepend(QStringLiteral("./"));
    QStringList words{QStringLiteral("kerfline-cli"), QStringLiteral("cut"), job, QStringLiteral("--port"),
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
    CliWatchers::addOptions(cl);
    if (const auto status = cl.parse(words))
        return *status;
    if (cl.positional().size() != 1)
        return cl.usageError(cl.positional().isEmpty()
                                 ? QStringLiteral("cut needs a job file")
                                 : QStringLiteral("cut takes one job file, not %1").arg(cl.positional().size()));
    if (!cl.isSet(QStringLiteral("port")))
        return cl.usageError(QStringLiteral("cut needs --port"));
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
    const auto record = std::make_shared<RunRecord>();
    CliWatchers watchers;
    const RunBoard::Command command{true, settings.jobPath, settings.portField, settings.size,
                                    settings.startAt, settings.bladeEnter};
    if (const auto status = watchers.start(cl, command, record, interrupt, [&settings](const RunBoard::Snapshot& s) {
            return s.run.outcome.resumeAt() > 0 ? resumeLine(settings, s.run.outcome) : QString();
        }))
        return *status;
    CutEvents progress(cl.isSet(QStringLiteral("trace")), *record);
    EventFanOut events{&progress};
    if (log.events())
        events.add(*log.events());
    if (watchers.events())
        events.add(*watchers.events());
    const Outcome outcome = CutRun(settings, events, CliOptions::beeper(cl), interrupt, record.get()).run();
    progress.finish();
    log.finish(outcome, interrupt);
    watchers.finish();
    const int status = reportOutcome(outcome, QStringLiteral("cut"));
    if (outcome.resumeAt() > 0)
        say(stderr, resumeLine(settings, outcome) + QLatin1Char('\n'));
    return status;
}
