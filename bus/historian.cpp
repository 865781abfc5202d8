/*
 * Records what the stations say: it subscribes to their event and online topics and hands each
 * message that passes its checks to a sink. start() prepares the mosquitto handle and launches
 * run(), which finds the broker, connects and drives mosquitto_loop(). The library calls
 * connected() and message() from inside that loop, so the sink and the notes are called on this
 * thread too, not on the caller's. Failures meet in one back-off, while the broker's session keeps
 * messages for the next link. stop() sets the flag under the mutex, wakes the back-off and joins
 * before it frees the handle.
 */
#include "historian.h"

#include "brokerlink.h"

#include <QJsonDocument>
#include <QStringList>
#include <utility>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>
#include <mqtt_protocol.h>

namespace {
Historian* historianOf(void* userdata)
{
    return static_cast<Historian*>(userdata);
}

QString mqttReason(int rc)
{
    // MOSQ_ERR_ERRNO says only that the reason is in errno, so this must be called before another
    // call can overwrite it.
    return rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno)) : QString::fromUtf8(mosquitto_strerror(rc));
}
} // namespace

Historian::~Historian()
{
    stop();
}

bool Historian::start(const BusOptions& options, const QString& clientId, Sink sink,
                      std::function<void(const QString&)> notes, QString* error)
{
    static const int once = mosquitto_lib_init();
    (void)once;
    m_options = options;
    m_sink = std::move(sink);
    m_notes = std::move(notes);
    // The broker finds the kept session by this id: a caller must give the same one at every
    // start, and two clients sharing it would push each other off the broker.
    const QByteArray id = clientId.toUtf8();
    // clean_session false: with MQTT 5, clean start off; the session outlives the link.
    m_mosq = mosquitto_new(id.constData(), false, this);
    if (!m_mosq) {
        *error = QStringLiteral("the MQTT library cannot start");
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(m_mosq, MOSQ_OPT_RECEIVE_MAXIMUM, kReceiveMaximum);
    if (const QString problem = setUpBrokerLogin(m_mosq, options); !problem.isEmpty()) {
        *error = problem;
        // Freed here because no thread has been started yet, and stop() returns early without one.
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        return false;
    }
    mosquitto_connect_v5_callback_set(m_mosq, [](mosquitto*, void* self, int rc, int flags, const mqtt5__property*) {
        historianOf(self)->connected(rc, flags);
    });
    mosquitto_message_v5_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* msg,
                                                 const mqtt5__property*) { historianOf(self)->message(msg); });
    m_quit = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void Historian::stop()
{
    if (!m_thread.joinable())
        return;
    {
        // Set under the mutex so that waitOrQuit() cannot check the flag, miss the wake and then
        // sleep its full time.
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    // Joined before the handle is destroyed, since run() uses it to its last line. The sink and
    // the notes must not call stop(): the thread would be joining itself.
    m_thread.join();
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
}

bool Historian::waitOrQuit(int ms)
{
    std::unique_lock lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_quit; });
}

bool Historian::quitting()
{
    std::lock_guard lock(m_mutex);
    return m_quit;
}

void Historian::run()
{
    const QByteArray host = m_options.host.toUtf8();
    int retryMs = 1000;
    bool firstTry = true;
    bool connecting = false;
    Clock::time_point connectBegan;
    // Told, then tried again after a back-off that starts anew only after a link that held:
    // a broker that breaks each link at once is tried less and less often. True on a stop.
    const auto retryLater = [&](const QString& what) {
        // Looked at before the flags are cleared below, as only a link that was up has a
        // meaningful m_connectedAt.
        if (m_connected && Clock::now() - m_connectedAt > std::chrono::milliseconds(kStableMs))
            retryMs = 1000;
        m_connected = connecting = false;
        m_notes(QStringLiteral("%1; trying again in %2 s").arg(what).arg(retryMs / 1000));
        const bool stop = waitOrQuit(retryMs);
        // Doubled after the wait, so the note names the wait really taken: 1000 ms the first time,
        // then 2000, with kMaxRetryMs as the limit.
        retryMs = std::min(retryMs * 2, kMaxRetryMs);
        return stop;
    };
    while (!quitting()) {
        if (!m_connected && !connecting) {
            // A refusal left from the last attempt would end the new one right after its first
            // loop.
            m_refusal.clear();
            // Nothing here waits on the network longer than a stop allows: the name is looked
            // up aside, and the link made without waiting.
            QString unknown;
            if (!brokerNameResolves(host, [this] { return quitting(); }, &unknown)) {
                // No reason means a stop, which leaves at once; with a reason, the loop is left
                // only if the stop comes during the back-off.
                if (unknown.isEmpty() || retryLater(QStringLiteral("the broker at %1 cannot be found (%2)")
                                                        .arg(m_options.url(), unknown)))
                    break;
                continue;
            }
            int rc = MOSQ_ERR_SUCCESS;
            if (std::exchange(firstTry, false)) {
                // The library connects without waiting only without properties; they are kept
                // by a call that stops at its keep-alive check, before any connecting, and sent
                // by every connect that follows. The session outlives the link: the broker
                // keeps what comes while we are away.
                mosquitto_property* props = nullptr;
                mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, kSessionExpiryS);
                mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxPacket);
                // The keep-alive of 1 is there to be refused, so the result is not looked at. A
                // value the library accepts would make this call connect, and wait for it.
                mosquitto_connect_bind_v5(m_mosq, host.constData(), m_options.port, 1, nullptr, props);
                mosquitto_property_free_all(&props);
                rc = mosquitto_connect_bind_async(m_mosq, host.constData(), m_options.port, m_options.keepAliveS,
                                                  nullptr);
            } else {
                // Uses the host, port and keep-alive that the first connect left in the handle.
                rc = mosquitto_reconnect_async(m_mosq);
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                if (retryLater(QStringLiteral("the broker at %1 cannot be reached (%2)").arg(m_options.url(), mqttReason(rc))))
                    break;
                continue;
            }
            connecting = true;
            connectBegan = Clock::now();
        }
        // Waits at most about 100 ms for traffic, which is how soon a stop is noticed on a quiet
        // link. The callbacks run in here, so m_connected and m_refusal may have changed when it
        // returns.
        const int rc = mosquitto_loop(m_mosq, 100, 1);
        const bool timedOut =
            connecting && Clock::now() - connectBegan > std::chrono::milliseconds(m_options.connectTimeoutMs);
        if (rc != MOSQ_ERR_SUCCESS || timedOut || !m_refusal.isEmpty()) {
            // The broker's own reason comes before a timeout, and that before the library's code.
            // It is put into words before mosquitto_disconnect(), which may change errno.
            const QString why = !m_refusal.isEmpty() ? m_refusal : timedOut ? QStringLiteral("no answer") : mqttReason(rc);
            mosquitto_disconnect(m_mosq);
            if (retryLater(QStringLiteral("lost the broker at %1 (%2)").arg(m_options.url(), why)))
                break;
            continue;
        }
        if (m_connected)
            connecting = false;
    }
    if (m_connected) {
        // The session stays: what comes while we are gone waits on the broker.
        mosquitto_disconnect(m_mosq);
        // One more round lets what is still queued for sending go out.
        mosquitto_loop(m_mosq, 100, 1);
    }
    m_connected = false;
}

void Historian::connected(int reason, int flags)
{
    if (reason != 0) {
        // Only noted: run() sees it once the loop returns, and does the disconnecting and the
        // waiting outside the callback.
        m_refusal = QString::fromUtf8(mosquitto_reason_string(reason));
        return;
    }
    const bool sessionPresent = flags & 1;
    if (!sessionPresent) {
        // Without an earlier link since this object was made, a missing session is no loss and
        // nothing is said. A session that is present still holds its subscriptions, so subscribing
        // is needed only in this branch.
        if (m_hadSession)
            m_notes(QStringLiteral("the broker at %1 kept no session for the historian: what the stations said "
                                   "while the broker was restarting is not in the history")
                        .arg(m_options.url()));
        // QoS 1: the broker keeps what comes while we are away, and sends it again until we
        // have taken it.
        char event[] = "kerfline/+/event";
        char online[] = "kerfline/+/online";
        char* topics[] = {event, online};
        mosquitto_subscribe_multiple(m_mosq, nullptr, 2, topics, 1, 0, nullptr);
    }
    m_hadSession = true;
    m_connected = true;
    m_connectedAt = Clock::now();
    m_notes(QStringLiteral("recording the stations' runs from %1%2")
                .arg(m_options.url(), sessionPresent ? QStringLiteral(", with what came while away") : QString()));
}

void Historian::message(const mosquitto_message* msg)
{
    const QString topic = QString::fromUtf8(msg->topic);
    const QStringList levels = topic.split(QLatin1Char('/'));
    const bool online = levels.size() == 3 && levels[2] == QLatin1String("online");
    // The size is tested first, which keeps the indexes after it in range. The '+' in the
    // subscription matches whatever stands at the station's level, so the name is checked before
    // the sink gets it.
    if (levels.size() != 3 || levels[0] != QLatin1String("kerfline") ||
        (levels[2] != QLatin1String("event") && !online) || !BusOptions::stationProblem(levels[1]).isEmpty())
        return ignore(QStringLiteral("a message on %1, not a station's").arg(topic.left(100)));
    if (msg->payloadlen > kMaxPacket)
        return ignore(QStringLiteral("%1 bytes on %2, over %3").arg(msg->payloadlen).arg(topic).arg(kMaxPacket));
    const QByteArray payload(static_cast<const char*>(msg->payload), msg->payloadlen);
    if (online) {
        if (payload != "true" && payload != "false")
            return ignore(QStringLiteral("%1 is neither true nor false").arg(topic));
        // Presence reaches the sink as an object with the one key online. It is not counted in
        // m_kept, which counts the events the sink took.
        m_sink(levels[1], QJsonObject{{QStringLiteral("online"), payload == "true"}});
        return;
    }
    QJsonParseError parsed;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &parsed);
    if (parsed.error != QJsonParseError::NoError || !doc.isObject())
        return ignore(QStringLiteral("a message on %1 that is not a JSON object").arg(topic));
    if (!m_sink(levels[1], doc.object()))
        return ignore(QStringLiteral("a message on %1 that is not a run's event").arg(topic));
    ++m_kept;
}

void Historian::ignore(const QString& why)
{
    ++m_ignored;
    m_lastIgnored = why;
    const Clock::time_point now = Clock::now();
    // The first ignored message is told at once; later ones are gathered until kNoteEveryMs has
    // passed. With 1 told and 4 more kept quiet, the next note comes at a total of 6 and says 5.
    if (m_ignoredTold && now - m_toldAt < std::chrono::milliseconds(kNoteEveryMs))
        return;
    m_notes(QStringLiteral("ignored %1 message(s) since the last word; the last: %2")
                .arg(m_ignored.load() - m_ignoredTold)
                .arg(m_lastIgnored));
    m_ignoredTold = m_ignored.load();
    m_toldAt = now;
}
