/*
 * Runs a virtual cutter on a pseudo-terminal until it is interrupted or the cutter reports a
 * hang-up. cutterOptions() is walked twice: once to declare the options, and once more after
 * parsing to apply those that were given to the mode the cutter is built from. The log goes to
 * standard output unless the mode names a file, which is appended to.
 */
#include "canceltoken.h"
#include "clicommands.h"
#include "clioptions.h"
#include "virtualcutter.h"

#include <QFile>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstring>

int runSimCommand(const QStringList& words, CancelToken& interrupt)
{
    CommandLine cl(QStringLiteral("sim"), QStringLiteral("[options]"),
                   QStringLiteral("Plays a virtual cutter on a pseudo-terminal and prints the device "
                                  "to open; Ctrl-C ends it.\nIt logs every frame it receives, in hex "
                                  "and decoded, and its options make it misbehave."));
    for (const CutterOption& o : cutterOptions()) {
        // The table's names begin with two dashes, which CommandLine's names go without.
        const QString name = QString::fromLatin1(o.name + 2);
        if (o.valueName)
            cl.addValue(name, QString::fromLatin1(o.valueName), QString::fromLatin1(o.help));
        else
            cl.addFlag(name, QString::fromLatin1(o.help));
    }
    if (const auto status = cl.parse(words))
        return *status;
    if (!cl.positional().isEmpty())
        return cl.usageError(QStringLiteral("sim takes no job or port: %1").arg(cl.positional().join(' ')));
    CutterMode mode;
    mode.record = false;
    for (const CutterOption& o : cutterOptions()) {
        const QString name = QString::fromLatin1(o.name + 2);
        QString error;
        if (cl.isSet(name) && !applyCutterOption(mode, QString::fromLatin1(o.name), cl.value(name), &error))
            return cl.usageError(error);
    }
    std::FILE* log = stdout;
    if (!mode.logPath.isEmpty()) {
        log = std::fopen(QFile::encodeName(mode.logPath).constData(), "a");
        if (!log) {
            std::fprintf(stderr, "kerfline-cli: cannot write the log file %s: %s.\n",
                         qPrintable(mode.logPath), std::strerror(errno));
            return kExitFailed;
        }
    }
    VirtualCutter cutter(mode);
    cutter.setLog(log);
    QString error;
    if (!cutter.start(&error)) {
        std::fprintf(stderr, "kerfline-cli: cannot make a pseudo-terminal: %s\n",
                     qPrintable(error));
        return kExitFailed;
    }
    std::printf("%s\n", qPrintable(cutter.devicePath()));
    // Flushed at once, so a script reading the path through a pipe gets it while the cutter still
    // runs.
    std::fflush(stdout);
    while (!interrupt.requested() && !cutter.hungUp())
        QThread::msleep(20);
    // Stopped before the log is closed, as the cutter writes to it while it runs.
    cutter.stop();
    if (log != stdout)
        std::fclose(log);
    // A hang-up gives kExitOk; if a stop was asked as well, that decides.
    return interrupt.requested() ? kExitInterrupted : kExitOk;
}
