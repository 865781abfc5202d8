/*
 * Runs a recorder that stays up until it is interrupted, writing what the stations say on the
 * broker into one history file. The options are checked first, then the store is opened, and only
 * then is the Historian started with two callbacks: one hands each message to the store, the other
 * prints notices. After that the calling thread only waits for the interrupt, stops the Historian
 * and reports its counts. Built without the bus, the same command just ends in a usage error.
 */
#include "clicommands.h"
#include "clitext.h"
#include "commandline.h"

#ifdef KERFLINE_HAVE_BUS
#include "canceltoken.h"
#include "clibus.h"
#include "historian.h"
#include "shophistory.h"

#include <QDir>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>
#include <mutex>
#include <thread>

int runHistorianCommand(const QStringList& words, CancelToken& interrupt)
{
    CommandLine cl(QStringLiteral("historian"), QStringLiteral("--mqtt URL [options]"),
                   QStringLiteral("Records every station's runs heard from the shop's broker (kerfline/+/event) "
                                  "into one\nhistory, which 'kerfline-cli history --db FILE' reads. Runs until "
                                  "Ctrl-C or SIGTERM; started\nagain, it gets what the stations said while it was "
                                  "away."));
    cl.addValue(QStringLiteral("mqtt"), QStringLiteral("URL"), QStringLiteral("the shop's broker, mqtt://HOST[:PORT] or mqtts://"));
    cl.addValue(QStringLiteral("mqtt-user"), QStringLiteral("USER"), QStringLiteral("the broker's user"));
    cl.addValue(QStringLiteral("mqtt-password-file"), QStringLiteral("FILE"),
                QStringLiteral("the user's password, the first line of FILE (or KERFLINE_MQTT_PASSWORD)"));
    cl.addValue(QStringLiteral("mqtt-ca"), QStringLiteral("FILE"),
                QStringLiteral("for mqtts://: trust the broker's certificate when FILE's authority signed it"));
    cl.addValue(QStringLiteral("db"), QStringLiteral("FILE"),
                QStringLiteral("the history to write (default: kerfline/history.sqlite in the user's data folder)"));
    cl.addValue(QStringLiteral("id"), QStringLiteral("NAME"),
                QStringLiteral("the historian's name on the broker, which keeps its session (default kerfline-historian)"));
    if (const auto status = cl.parse(words))
        return *status;
    if (!cl.positional().isEmpty())
        return cl.usageError(QStringLiteral("historian takes no file: --db FILE names the history"));
    if (!cl.isSet(QStringLiteral("mqtt")))
        return cl.usageError(QStringLiteral("historian needs --mqtt URL"));
    BusOptions options;
    if (const auto status = CliBus::readBroker(cl, &options))
        return *status;
    QString error;
    const QString id = cl.isSet(QStringLiteral("id")) ? cl.value(QStringLiteral("id")) : QStringLiteral("kerfline-historian");
    // The limit counts UTF-8 bytes, not characters: 32 letters "é" make 64 bytes and pass, 33 make
    // 66 and are refused. An id set to empty text is refused too; it does not fall back to the
    // default.
    if (id.isEmpty() || id.toUtf8().size() > 64)
        return cl.usageError(QStringLiteral("--id: a name of 1 to 64 bytes"));

    const QString path = cl.isSet(QStringLiteral("db"))
                             ? cl.value(QStringLiteral("db"))
                             : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                   QStringLiteral("/kerfline/history.sqlite");
    ShopHistory store(path);
    QString note;
    // Opened before the broker is contacted, so a history that cannot be opened ends the command
    // before a message has been taken.
    if (!store.open(&error, &note)) {
        say(stderr, QStringLiteral("kerfline-cli: %1.\n").arg(error));
        return kExitFailed;
    }
    // A note comes with a successful open: it is passed on and the run continues.
    if (!note.isEmpty())
        say(stderr, QStringLiteral("kerfline-cli: %1.\n").arg(note));
    say(stderr, QStringLiteral("kerfline-cli: the history is %1.\n").arg(QDir::toNativeSeparators(path)));

    // Keeps two notices from mixing on standard error. It guards the printing only, not
    // lastProblem, which the message callback alone uses.
    std::mutex told;
    QString lastProblem;
    const auto tell = [&](const QString& text) {
        std::lock_guard lock(told);
        say(stderr, QStringLiteral("kerfline-cli: %1.\n").arg(text));
    };
    // Declared after the store, the mutex and the callbacks' other state: the lambdas hold
    // references to them, and locals are destroyed in reverse order, so the historian goes first.
    Historian historian;
    const bool started = historian.start(
        options, id,
        [&](const QString& station, const QJsonObject& message) {
            const bool kept = store.record(station, message);
            // A write that fails is told once, until one succeeds.
            if (store.problem() != lastProblem) {
                // The empty text of a success is remembered as well, which lets the same failure
                // be told again later. A failure with a different text is told at once.
                lastProblem = store.problem();
                if (!lastProblem.isEmpty())
                    tell(QStringLiteral("cannot write the history: %1").arg(lastProblem));
            }
            return kept;
        },
        tell, &error);
    if (!started) {
        say(stderr, QStringLiteral("kerfline-cli: --mqtt: %1\n").arg(error));
        return kExitFailed;
    }
    // The interrupt is polled, so a stop request is noticed after at most about one slice of
    // kCancelSliceMs.
    while (!interrupt.requested())
        QThread::msleep(kCancelSliceMs);
    // Stopped before the counts are read, so that the closing line reports the finished run.
    historian.stop();
    const Historian::Counts c = historian.counts();
    say(stderr, QStringLiteral("kerfline-cli: historian stopped: %1 message(s) kept, %2 ignored.\n")
                    .arg(c.kept)
                    .arg(c.ignored));
    return kExitOk;
}
#else
// Same signature as the full command, so callers need no condition of their own.
int runHistorianCommand(const QStringList&, CancelToken&)
{
    return CommandLine::usageError(QStringLiteral("historian"), QStringLiteral("this build has no message bus"));
}
#endif
