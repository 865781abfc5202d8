#include "canceltoken.h"
#include "clicommands.h"
#include "clioptions.h"
#include "console.h"

#include <cstdio>

int runConsoleCommand(const QStringList& args, CancelToken& interrupt)
{
    static const QMap<QString, quint8> codes = {
        {QStringLiteral("change-sheet"), kChangeSheet},
        {QStringLiteral("set-origin"), kSetOrigin},
        {QStringLiteral("reset-relay"), kResetRelay},
    };
    CliOptions opt;
    if (!opt.parse(args, {QStringLiteral("--port"), QStringLiteral("--log"),
                          QStringLiteral("--reply-timeout")}))
        return opt.usageError();
    if (opt.positional.size() != 1 || !codes.contains(opt.positional[0]))
        return opt.usageError(QStringLiteral("console needs one of change-sheet, set-origin, "
                                             "reset-relay"));
    if (!opt.values.contains(QStringLiteral("--port")))
        return opt.usageError(QStringLiteral("console needs --port"));

    LinkTimeouts timeouts;
    if (!opt.timeouts(&timeouts))
        return kExitUsage;
    LogFile log;
    if (opt.values.contains(QStringLiteral("--log")) && !log.open(opt.values[QStringLiteral("--log")]))
        return kExitFailed;
    TraceEvents trace(opt.trace);
    EventFanOut events{&trace};
    if (log.events())
        events.add(*log.events());
    const Outcome outcome = SendConsoleCommand(codes[opt.positional[0]],
                                               opt.values[QStringLiteral("--port")], events,
                                               opt.beeper(), interrupt, timeouts);
    log.finish(outcome);
    if (outcome.acknowledged)
        std::printf("receive\n");
    return reportOutcome(outcome);
}
