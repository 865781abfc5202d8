#include "historian.h"

#include "brokerlogin.h"

#include <QJsonDocument>
#include <QStringList>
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
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        return false;
    }
    mosquitto_connect_v5_callback_set(m_mosq, [](mosquitto*, void* self, int rc, int flags, const mqtt5__property*) {
        historianOf(self)->connected(rc, flags);
    });
    mosquitto_disconnect_v5_callback_set(m_mosq, [](mosquitto*, void* self, int, const mqtt5__property*) {
        historianOf(self)->m_connected = false;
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
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
}

bool Historian::waitOrQuit(int ms)
{
    std::unique_lock lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_quit; });
}

void Historian::run()
{
    const QByteArray host = m_options.host.toUtf8();
    int retryMs = 1000;
    bool first = true;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_quit)
                break;
        }
        if (!m_connected) {
            m_refusal.clear();
            int rc = MOSQ_ERR_SUCCESS;
            if (first) {
                // The session outlives the link: the broker keeps what comes while we are away.
                mosquitto_property* props = nullptr;
                mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, kSessionExpiryS);
                mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxPacket);
                rc = mosquitto_connect_bind_v5(m_mosq, host.constData(), m_options.port, m_options.keepAliveS,
                                               nullptr, props);
                mosquitto_property_free_all(&props);
                first = rc != MOSQ_ERR_SUCCESS;
            } else {
                rc = mosquitto_reconnect(m_mosq);
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                m_notes(QStringLiteral("the broker at %1 cannot be reached (%2); trying again in %3 s")
                            .arg(m_options.url(), mqttReason(rc))
                            .arg(retryMs / 1000));
                if (waitOrQuit(retryMs))
                    break;
                retryMs = std::min(retryMs * 2, kMaxRetryMs);
                continue;
            }
            m_connected = true; // the CONNACK is awaited in the loop below
        }
        const int rc = mosquitto_loop(m_mosq, 100, 1);
        if (rc != MOSQ_ERR_SUCCESS || !m_refusal.isEmpty()) {
            const QString why = !m_refusal.isEmpty() ? m_refusal : mqttReason(rc);
            m_connected = false;
            mosquitto_disconnect(m_mosq);
            m_notes(QStringLiteral("lost the broker at %1 (%2); trying again in %3 s")
                        .arg(m_options.url(), why)
                        .arg(retryMs / 1000));
            if (waitOrQuit(retryMs))
                break;
            retryMs = std::min(retryMs * 2, kMaxRetryMs);
            continue;
        }
        retryMs = 1000;
    }
    if (m_connected) {
        // The session stays: what comes while we are gone waits on the broker.
        mosquitto_disconnect(m_mosq);
        mosquitto_loop(m_mosq, 100, 1);
    }
    m_connected = false;
}

void Historian::connected(int reason, int flags)
{
    if (reason != 0) {
        m_refusal = QString::fromUtf8(mosquitto_reason_string(reason));
        return;
    }
    const bool sessionPresent = flags & 1;
    if (!sessionPresent) {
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
    m_notes(QStringLiteral("recording the stations' runs from %1%2")
                .arg(m_options.url(), sessionPresent ? QStringLiteral(", with what came while away") : QString()));
}

void Historian::message(const mosquitto_message* msg)
{
    const QString topic = QString::fromUtf8(msg->topic);
    const QStringList levels = topic.split(QLatin1Char('/'));
    const bool online = levels.size() == 3 && levels[2] == QLatin1String("online");
    if (levels.size() != 3 || levels[0] != QLatin1String("kerfline") ||
        (levels[2] != QLatin1String("event") && !online) || !BusOptions::stationProblem(levels[1]).isEmpty())
        return ignore(QStringLiteral("a message on %1, not a station's").arg(topic.left(100)));
    if (msg->payloadlen > kMaxPacket)
        return ignore(QStringLiteral("%1 bytes on %2, over %3").arg(msg->payloadlen).arg(topic).arg(kMaxPacket));
    const QByteArray payload(static_cast<const char*>(msg->payload), msg->payloadlen);
    if (online) {
        if (payload != "true" && payload != "false")
            return ignore(QStringLiteral("%1 is neither true nor false").arg(topic));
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
    if (m_ignoredTold && now - m_toldAt < std::chrono::milliseconds(kNoteEveryMs))
        return;
    m_notes(QStringLiteral("ignored %1 message(s) since the last word; the last: %2")
                .arg(m_ignored.load() - m_ignoredTold)
                .arg(m_lastIgnored));
    m_ignoredTold = m_ignored.load();
    m_toldAt = now;
}
