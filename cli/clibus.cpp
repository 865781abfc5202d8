/*
 * Turns the --mqtt family of options into a running ShopBus, and at the command's end into a
 * verdict on what the broker took. addOptions() declares the options, start() checks them and
 * hands the filled BusOptions to a bus that the session makes, and finish() drains that bus and
 * stops it. The bus calls its two sinks on its own thread, so they share with this object only the
 * atomic m_quiet flag, which finish() raises before the goodbye. Without KERFLINE_HAVE_BUS the
 * same calls exist but do nothing, so callers need no conditionals of their own.
 */
#include "clibus.h"

#include "clicommands.h"
#include "clinotes.h"
#include "clitext.h"
#include "runsession.h"

#include <cstdio>

#ifdef KERFLINE_HAVE_BUS
#include "shopbus.h"

CliBus::CliBus() = default;
CliBus::~CliBus() = default;

void CliBus::addOptions(CommandLine& cl)
{
#ifdef KERFLINE_BUS_TLS
    const QString urls = QStringLiteral("mqtt://HOST[:1883] or mqtts://HOST[:8883]");
#else
    const QString urls = QStringLiteral("mqtt://HOST[:1883] (this build has no TLS)");
#endif
    cl.addValue(QStringLiteral("mqtt"), QStringLiteral("URL"),
                QStringLiteral("publish the command's state and events to the MQTT broker at %1, "
                               "under kerfline/STATION/").arg(urls));
    cl.addValue(QStringLiteral("mqtt-station"), QStringLiteral("NAME"),
                QStringLiteral("this kerfline's name on the broker (default: the host name)"));
    cl.addValue(QStringLiteral("mqtt-user"), QStringLiteral("USER"), QStringLiteral("the broker's user"));
    cl.addValue(QStringLiteral("mqtt-password-file"), QStringLiteral("FILE"),
                QStringLiteral("the user's password, the first line of FILE (or KERFLINE_MQTT_PASSWORD)"));
    cl.addValue(QStringLiteral("mqtt-ca"), QStringLiteral("FILE"),
                QStringLiteral("for mqtts://: trust the broker's certificate when FILE's authority "
                               "signed it (default: the system's authorities)"));
    // The 5 told here is m_waitMs's initial 5000 in the header; change both together.
    cl.addValue(QStringLiteral("mqtt-wait"), QStringLiteral("SECONDS"),
                QStringLiteral("how long the end waits for the broker to take what the command "
                               "said (default 5)"));
    // The default told here is applied in start(), which also holds the list of accepted
    // languages.
    cl.addValue(QStringLiteral("mqtt-lang"), QStringLiteral("zh|en"),
                QStringLiteral("the language of the words in what is published (default zh, as the page's)"));
    cl.addFlag(QStringLiteral("mqtt-allow-stop"),
               QStringLiteral("the message \"stop\" on kerfline/STATION/stop stops the command as Ctrl-C does"));
}

// Fills in the URL's parts, the user, the password and the CA file; station, language and the stop
// permission are left for start() to add. An empty optional means all is well, anything else is
// the exit status to return at once.
std::optional<int> CliBus::readBroker(const CommandLine& cl, BusOptions* options)
{
    QString error;
    if (!BusOptions::parseUrl(cl.value(QStringLiteral("mqtt")), options, &error))
        return cl.usageError(QStringLiteral("--mqtt: %1").arg(error));
    options->user = cl.value(QStringLiteral("mqtt-user"));
    QString warning;
    // An error ends the command, while a warning is only printed and the password still used.
    if (!BusOptions::passwordFrom(cl.value(QStringLiteral("mqtt-password-file")), &options->password, &error, &warning))
        return cl.usageError(QStringLiteral("--mqtt-password-file: %1").arg(error));
    if (!warning.isEmpty())
        say(stderr, QStringLiteral("kerfline-cli: warning: --mqtt-password-file: %1\n").arg(warning));
    options->caFile = cl.value(QStringLiteral("mqtt-ca"));
    // Relies on parseUrl() having run first, since the URL's scheme decides whether the link uses
    // TLS.
    if (!options->caFile.isEmpty() && !options->tls)
        return cl.usageError(QStringLiteral("--mqtt-ca needs an mqtts:// broker"));
    return std::nullopt;
}

// An empty optional means go on, with or without a bus: isOn() tells which. A broker that is
// merely away is no failure here, as the bus keeps trying in the background.
std::optional<int> CliBus::start(const CommandLine& cl, RunSession& session, NoteWriter& notes)
{
    if (!cl.isSet(QStringLiteral("mqtt"))) {
        // Each option that addOptions() declares besides --mqtt belongs in this list; one left out
        // would be silently ignored when --mqtt is not given.
        for (const char* needs : {"mqtt-station", "mqtt-user", "mqtt-password-file", "mqtt-ca", "mqtt-wait", "mqtt-lang",
                                  "mqtt-allow-stop"})
            if (cl.isSet(QLatin1String(needs)))
                return cl.usageError(QStringLiteral("--%1 needs --mqtt").arg(QLatin1String(needs)));
        return std::nullopt;
    }
    BusOptions options;
    if (const auto status = readBroker(cl, &options))
        return status;
    options.station = cl.isSet(QStringLiteral("mqtt-station")) ? cl.value(QStringLiteral("mqtt-station"))
                                                                : BusOptions::defaultStation();
    // The default station is checked too, and the message names --mqtt-station even then, because
    // that option is the way to replace an unusable default.
    if (const QString problem = BusOptions::stationProblem(options.station); !problem.isEmpty())
        return cl.usageError(QStringLiteral("--mqtt-station: %1").arg(problem));
    QString error;
    options.allowStop = cl.isSet(QStringLiteral("mqtt-allow-stop"));
    options.language = cl.isSet(QStringLiteral("mqtt-lang")) ? cl.value(QStringLiteral("mqtt-lang")) : QStringLiteral("zh");
    if (options.language != QLatin1String("zh") && options.language != QLatin1String("en"))
        return cl.usageError(QStringLiteral("--mqtt-lang: '%1' is not zh or en").arg(options.language));
    if (cl.isSet(QStringLiteral("mqtt-wait"))) {
        bool ok = false;
        const int seconds = cl.value(QStringLiteral("mqtt-wait")).toInt(&ok);
        // The upper bound also keeps the product below within an int: 3600 s becomes 3,600,000 ms.
        // 0 is allowed and means finish() does not wait.
        if (!ok || seconds < 0 || seconds > 3600)
            return cl.usageError(QStringLiteral("--mqtt-wait: '%1' is not a number of seconds from 0 to 3600")
                                     .arg(cl.value(QStringLiteral("mqtt-wait"))));
        m_waitMs = seconds * 1000;
    }
    // The session owns the bus; this pointer only borrows it. Both sinks must be set before
    // start(), because the bus's thread reads them from then on.
    m_bus = &session.newBus();
    m_bus->setNoteSink([&notes](const QString& note) { notes.post(note); });
    // A line when the link changes, or the broker first refuses; not for every message that
    // waits or is refused.
    m_bus->setStatusSink([options, quiet = m_quiet, &notes, told = ShopBus::Status()](ShopBus::Status status) mutable {
        // The status is a private copy, flattened so that equality with the last one told ignores
        // mere counting. Refusals of 0, 1, 2 become 0, 1, 1: the second is news, the third is not.
        // A changed link, reason, retry time or dropped count still makes a new line.
        status.queued = 0;
        status.refused = std::min<qint64>(status.refused, 1);
        // The lambda holds its own share of the quiet flag, so the flag stays valid however long
        // the bus keeps the sink.
        if (status.link == ShopBus::Link::Off || quiet->load() || status == told)
            return;
        told = status;
        notes.post(ShopBus::statusText(options, status));
    });
    m_station = options.station;
    // Fails only for what no retry can mend. The bus is then dropped and the pointer cleared, so
    // that isOn() is false and finish() has nothing to touch.
    if (!m_bus->start(options, &error)) {
        session.dropBus();
        m_bus = nullptr;
        say(stderr, QStringLiteral("kerfline-cli: --mqtt: %1\n").arg(error));
        return kExitFailed;
    }
    return std::nullopt;
}

// The order matters: flush first, so that late answers are counted, then read the status, then
// silence the sink, and only then stop. Returns true when no bus was started.
bool CliBus::finish()
{
    if (!m_bus)
        return true;
    const qint64 left = m_bus->flush(m_waitMs);
    const ShopBus::Status status = m_bus->status();
    // Quiet from here on: what follows is the goodbye.
    m_quiet->store(true);
    // Unconfirmed events are reported but do not change the result; only refusals do.
    if (left > 0)
        say(stderr, QStringLiteral("kerfline-cli: the message broker did not confirm %1 message(s) "
                                   "within %2 s: they are lost.\n")
                        .arg(left)
                        .arg(m_waitMs / 1000));
    if (status.refused > 0)
        say(stderr, QStringLiteral("kerfline-cli: the message broker refused %1 message(s) (%2): its access "
                                   "rules may not let station %3 publish there.\n")
                        .arg(status.refused)
                        .arg(status.refusedWhy, m_station));
    if (status.stopRefused)
        say(stderr, QStringLiteral("kerfline-cli: the message broker refused the stop topic: no stop could "
                                   "be heard from it.\n"));
    m_bus->stop();
    // Unconfirmed may yet have arrived; refused did not.
    return status.refused == 0 && !status.stopRefused;
}
#else
CliBus::CliBus() = default;
CliBus::~CliBus() = default;
void CliBus::addOptions(CommandLine&) {}
// Nothing to start, so the command goes on and isOn() stays false.
std::optional<int> CliBus::start(const CommandLine&, RunSession&, NoteWriter&)
{
    return std::nullopt;
}
bool CliBus::finish()
{
    // Reads as published, so withBus() leaves the command's own exit status as it is.
    return true;
}
#endif
