#include "canceltoken.h"
#include "clicommands.h"
#include "clioptions.h"
#include "console.h"
#include "virtualcutter.h"

#include <QFile>
#include <QThread>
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

int runSimCommand(const QStringList& args, CancelToken& interrupt)
{
    CutterMode mode;
    mode.record = false;
    QString error;
    QStringList rest;
    if (!parseCutterOptions(args, mode, &error, &rest))
        return CliOptions::usageError(error);
    std::FILE* log = stdout;
    for (int i = 0; i < rest.size(); ++i) {
        if (rest[i] == QLatin1String("--log") && i + 1 < rest.size()) {
            const QString path = rest[++i];
            log = std::fopen(QFile::encodeName(path).constData(), "a");
            if (!log) {
                std::fprintf(stderr, "kerfline-cli: cannot open the log file %s\n",
                             qPrintable(path));
                return kExitFailed;
            }
        } else {
            return CliOptions::usageError(QStringLiteral("unknown sim option %1").arg(rest[i]));
        }
    }
    VirtualCutter cutter(mode);
    cutter.setLog(log);
    if (!cutter.start(&error)) {
        std::fprintf(stderr, "kerfline-cli: cannot make a pseudo-terminal: %s\n",
                     qPrintable(error));
        return kExitFailed;
    }
    std::printf("%s\n", qPrintable(cutter.devicePath()));
    std::fflush(stdout);
    while (!interrupt.requested() && !cutter.hungUp())
        QThread::msleep(50);
    cutter.stop();
    if (log != stdout)
        std::fclose(log);
    return kExitOk;
}
