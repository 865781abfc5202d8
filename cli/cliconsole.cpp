/*
 * Sends one named console command to the cutter and turns its outcome into an exit status. The
 * words are checked in full before the log is opened and the session started, so a usage error
 * touches neither. The run then reports its events to the trace and, when there is one, the log;
 * afterwards the log is closed off, the session finished and the result told.
 */
#include "canceltoken.h"
#include "clicommands.h"
#include "clitext.h"
#include "clisession.h"
#include "clioptions.h"
#include "console.h"
#include "runmodel.h"

#include <QMap>
#include <cstdio>

int runConsoleCommand(const QStringList& words, CancelToken& interrupt)
{
    // The names the operator types, mapped to the codes sent; the help text and the two usage
    // messages below repeat them by hand and must follow any change.
    static const QMap<QString, quint8> codes = {
        {QStringLiteral("change-sheet"), kChangeSheet},
        {QStringLiteral("set-origin"), kSetOrigin},
        {QStringLiteral("reset-relay"), kResetRelay},
    };
    CommandLine cl(QStringLiteral("console"),
                   QStringLiteral("change-sheet|set-origin|reset-relay --port P [options]"),
                   QStringLiteral("Sends one console command and prints \"receive\" when the cutter "
                                  "acknowledges it."));
    cl.addPositional(QStringLiteral("COMMAND"),
                     QStringLiteral("change-sheet (code 14), set-origin (12) or reset-relay (13)"));
    CliOptions::addLine(cl);
    CliSession::addOptions(cl);
    if (const auto status = cl.parse(words))
        return *status;
    if (cl.positional().size() != 1)
        return cl.usageError(QStringLiteral("console needs one of change-sheet, set-origin, reset-relay"));
    // Must come before the lookup in the run request: on a const QMap, operator[] gives 0 for an
    // unknown key instead of failing.
    if (!codes.contains(cl.positional()[0]))
        return cl.usageError(QStringLiteral("console: '%1' is not one of change-sheet, set-origin, reset-relay")
                                 .arg(cl.positional()[0]));
    if (!cl.isSet(QStringLiteral("port")))
        return cl.usageError(QStringLiteral("console needs --port"));
    LinkTimeouts timeouts;
    if (!CliOptions::timeouts(cl, &timeouts))
        return kExitUsage;
    LogFile log;
    if (cl.isSet(QStringLiteral("log")) && !log.open(cl.value(QStringLiteral("log"))))
        return kExitFailed;
    CliSession session;
    if (const auto status = session.start(cl, interrupt))
        return *status;
    TraceEvents trace(cl.isSet(QStringLiteral("trace")));
    EventFanOut events{&trace};
    // The log joins the listeners only when --log opened one; otherwise events() is null.
    if (log.events())
        events.add(*log.events());
    const Outcome outcome = session.session().run(
        RunRequest::console(codes[cl.positional()[0]], cl.value(QStringLiteral("port")), timeouts),
        events, CliOptions::beeper(cl));
    log.finish(outcome, interrupt);
    // Finished before the result is printed, since the exit status depends on whether the
    // publishing was accepted.
    const bool published = session.finish();
    if (outcome.acknowledged())
        say(stdout, QStringLiteral("receive\n"));
    // A refused publish changes only a success: status 0 becomes 4, while 130 for an interrupted
    // run stays 130.
    return withBus(reportOutcome(outcome, QStringLiteral("console")), published);
}
