#include "canceltoken.h"
#include "clicommands.h"
#include "clioptions.h"
#include "cutrun.h"
#include "size.h"

#include <QElapsedTimer>
#include <cstdio>
#include <unistd.h>

namespace {
// Trace lines, plus a live progress line on standard error when it is a terminal.
class CutEvents : public TraceEvents {
public:
    explicit CutEvents(bool trace) : TraceEvents(trace), m_live(::isatty(2) != 0) {}

    void remaining(qint64 count, qint64 total) override
    {
        if (!m_live)
            return;
        if (!m_clock.isValid())
            m_clock.start();
        m_count = count;
        m_total = total;
        const qint64 ms = m_clock.elapsed();
        if (count != total && ms - m_lastShown < 100)
            return;
        m_lastShown = ms;
        show();
    }
    // The last state shown stays on the terminal; make it the final one.
    void finish(qint64 remaining)
    {
        if (!m_shown)
            return;
        m_count = remaining;
        show();
        std::fprintf(stderr, "\n");
    }

private:
    void show()
    {
        const qint64 count = m_count, total = m_total;
        const qint64 done = total - count;
        const qint64 ms = m_clock.elapsed();
        const double rate = ms > 0 ? done * 1000.0 / ms : 0.0;
        QString left = QStringLiteral("--:--");
        if (rate > 0) {
            const auto secs = static_cast<qint64>(count / rate);
            left = QStringLiteral("%1:%2").arg(secs / 60).arg(secs % 60, 2, 10, QLatin1Char('0'));
        }
        std::fprintf(stderr, "\r%lld of %lld records  %.1f/s  %s left   ",
                     static_cast<long long>(done), static_cast<long long>(total), rate,
                     qPrintable(left));
        std::fflush(stderr);
        m_shown = true;
    }

    bool m_live;
    qint64 m_count = 0;
    qint64 m_total = 0;
    bool m_shown = false;
    QElapsedTimer m_clock;
    qint64 m_lastShown = 0;
};

// The command that goes on where this run stopped, for pasting back.
QString resumeLine(const CutSettings& run, const Outcome& outcome)
{
    QString line = QStringLiteral("resume: kerfline-cli cut %1 --port %2 --size %3 --from %4")
                       .arg(shellQuoted(run.jobPath), shellQuoted(run.portField),
                            formatSize(run.size))
                       .arg(outcome.resumeAt);
    // The swap to code 15 is still to come when it never happened, or happened to a record the
    // resumed run sends again.
    if (run.bladeEnter && (!outcome.bladeRecord || outcome.bladeRecord >= outcome.resumeAt))
        line += QStringLiteral(" --blade-enter");
    if (outcome.resumeSentBefore)
        line += QStringLiteral("\nkerfline-cli: record %1 was sent and not finished: it may have "
                               "been cut in part.")
                    .arg(outcome.resumeAt);
    return line;
}
} // namespace

int runCutCommand(const QStringList& args, CancelToken& interrupt)
{
    CliOptions opt;
    if (!opt.parse(args, {QStringLiteral("--port"), QStringLiteral("--size"),
                          QStringLiteral("--log"), QStringLiteral("--reply-timeout"),
                          QStringLiteral("--from")},
                   {QStringLiteral("--blade-enter")}))
        return opt.usageError();
    if (opt.positional.size() != 1)
        return opt.usageError(QStringLiteral("cut needs one job file"));
    if (!opt.values.contains(QStringLiteral("--port")))
        return opt.usageError(QStringLiteral("cut needs --port"));
    CutSettings settings;
    if (!opt.size(&settings.size) || !opt.timeouts(&settings.timeouts) ||
        !opt.from(&settings.startAt))
        return kExitUsage;
    settings.jobPath = opt.positional[0];
    settings.portField = opt.values[QStringLiteral("--port")];
    settings.bladeEnter = opt.flags.contains(QStringLiteral("--blade-enter"));
    LogFile log;
    if (opt.values.contains(QStringLiteral("--log")) && !log.open(opt.values[QStringLiteral("--log")]))
        return kExitFailed;
    CutEvents progress(opt.trace);
    EventFanOut events{&progress};
    if (log.events())
        events.add(*log.events());
    const Outcome outcome = CutRun(settings, events, opt.beeper(), interrupt).run();
    progress.finish(outcome.remaining);
    log.finish(outcome);
    const int status = reportOutcome(outcome);
    if (outcome.resumeAt > 0)
        std::fprintf(stderr, "%s\n", qPrintable(resumeLine(settings, outcome)));
    return status;
}
