/*
 * Runs a virtual cutter on a pseudo-terminal until an interrupt or a hang-up. parseCutterOptions()
 * takes its options and leaves the rest for the loop here. The device path goes to stdout, and
 * this thread then just polls.
 */
#include "canceltoken.h"
#include "clicommands.h"
#include "clioptions.h"
#include "virtualcutter.h"

#include <QFile>
#include <QThread>
#include <cstdio>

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
        // A --log without a path ends in the usage error.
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
    // Without the flush, a path written to a pipe would sit in the buffer while the loop runs.
    std::fflush(stdout);
    while (!interrupt.requested() && !cutter.hungUp())
        QThread::msleep(50);
    // The cutter was given log, so it stops before the file is closed.
    cutter.stop();
    if (log != stdout)
        std::fclose(log);
    return kExitOk;
}
