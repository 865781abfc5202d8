#include "shopbus.h"

#include "busmessages.h"
#include "messages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#ifdef Q_OS_WIN
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

namespace {
constexpr int kLoopMs = 50; // how long the bus's thread waits on the network at a time

void initLibrary()
{
    static const int once = mosquitto_lib_init();
    (void)once;
}

QString libraryReason(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return OperatorText::systemReason(errno);
    return QString::fromUtf8(mosquitto_strerror(rc));
}

ShopBus* busOf(void* userdata)
{
    return static_cast<ShopBus*>(userdata);
}

// Whether the broker's name resolves, looked up on a thread of its own that is left behind
// when quit() says so: a resolver that hangs never holds up whoever stops the bus. The
// library looks the name up again, from what the system has just learnt.
bool resolves(const QByteArray& host, const std::function<bool()>& quit, QString* reason)
{
    if (!QHostAddress(QString::fromUtf8(host)).isNull())
        return true;
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int rc = 0;
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.constData(), nullptr, nullptr, &found);
        if (found)
            ::freeaddrinfo(found);
        std::lock_guard lock(lookup->mutex);
        lookup->rc = rc;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    while (!lookup->finished) {
        lookup->done.wait_for(lock, std::chrono::milliseconds(kLoopMs));
        if (!lookup->finished && quit())
            return false;
    }
    if (lookup->rc != 0)
#ifdef Q_OS_WIN
        *reason = QString::fromWCharArray(::gai_strerrorW(lookup->rc));
#else
        *reason = QString::fromLocal8Bit(::gai_strerror(lookup->rc));
#endif
    return lookup->rc == 0;
}
} // namespace

ShopBus::ShopBus(RunModel& board) : m_board(board) {}

ShopBus::~ShopBus()
{
    stop();
}

bool ShopBus::start(const BusOptions& options, QString* error)
{
    if (const QString problem = BusOptions::stationProblem(options.station); !problem.isEmpty()) {
        *error = problem;
        return false;
    }
    if (options.tls && !BusOptions::hasTls()) {
        *error = QStringLiteral("this build of kerfline has no TLS: mqtts:// cannot be used, only mqtt://");
        return false;
    }
    if (!options.caFile.isEmpty() && !QFile(options.caFile).open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(options.caFile, QFile(options.caFile).errorString());
        return false;
    }
    initLibrary();
    m_options = options;
    // A name of its own each time: two kerflines of one station must not push each other off.
    const QByteArray id = QStringLiteral("kerfline-%1-%2")
                              .arg(options.station)
                              .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'))
                              .toUtf8();
    m_mosq = mosquitto_new(id.constData(), true, this);
    if (!m_mosq) {
        *error = QStringLiteral("the MQTT library cannot start");
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    const QByteArray will = m_options.topic("online").toUtf8();
    mosquitto_will_set(m_mosq, will.constData(), 5, "false", 1, true);
    if (!options.user.isEmpty() || !options.password.isEmpty()) {
        const QByteArray user = options.user.toUtf8();
        const QByteArray password = options.password.toUtf8();
        mosquitto_username_pw_set(m_mosq, options.user.isEmpty() ? nullptr : user.constData(),
                                  options.password.isEmpty() ? nullptr : password.constData());
    }
#ifdef KERFLINE_BUS_TLS
    if (options.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        if (!options.caFile.isEmpty())
            rc = mosquitto_tls_set(m_mosq, QFile::encodeName(options.caFile).constData(), nullptr,
                                   nullptr, nullptr, nullptr);
        else
            rc = mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("TLS: %1").arg(libraryReason(rc));
            mosquitto_destroy(m_mosq);
            m_mosq = nullptr;
            return false;
        }
    }
#endif
    mosquitto_connect_v5_callback_set(m_mosq, [](mosquitto*, void* self, int rc, int, const mqtt5__property*) {
        busOf(self)->connected(rc);
    });
    mosquitto_disconnect_v5_callback_set(m_mosq, [](mosquitto*, void* self, int rc, const mqtt5__property*) {
        busOf(self)->disconnected(rc);
    });
    mosquitto_publish_v5_callback_set(m_mosq, [](mosquitto*, void* self, int mid, int, const mqtt5__property*) {
        busOf(self)->published(mid);
    });
    mosquitto_message_v5_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* msg,
                                                 const mqtt5__property*) { busOf(self)->message(msg); });
    {
        std::lock_guard lock(m_mutex);
        m_quit = false;
        m_stateDirty = true;
        m_phase = m_board.phase();
        m_status = {};
        m_told = {};
    }
    m_listener = m_board.addListener([this] { boardChanged(); });
    setStatus(Link::Connecting);
    m_thread = std::thread([this] { run(); });
    return true;
}

qint64 ShopBus::flush(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable())
        return 0;
    m_wake.notify_all();
    m_delivered.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return m_events.empty() && m_unacked.empty() && !m_stateDirty;
    });
    return static_cast<qint64>(m_events.size() + m_unacked.size());
}

void ShopBus::stop()
{
    if (!m_thread.joinable())
        return;
    m_board.removeListener(m_listener);
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    setStatus(Link::Off);
}

ShopBus::Status ShopBus::status() const
{
    std::lock_guard lock(m_mutex);
    Status s = m_status;
    s.queued = static_cast<qint64>(m_events.size() + m_unacked.size());
    return s;
}

QString ShopBus::statusText(const BusOptions& options, const Status& s)
{
    using OperatorText::tr;
    QString text;
    switch (s.link) {
    case Link::Off:
        return tr("Message broker: off");
    case Link::Connecting:
        text = tr("Message broker %1: connecting...").arg(options.url());
        break;
    case Link::Connected:
        text = tr("Message broker %1: connected as %2").arg(options.url(), options.station);
        break;
    case Link::Refused:
        text = tr("Message broker %1: the login was refused (%2); trying again in %3 s")
                   .arg(options.url(), OperatorText::inSentence(s.reason), QString::number(s.retryS));
        break;
    case Link::Unreachable:
        text = tr("Message broker %1: not reached (%2); trying again in %3 s")
                   .arg(options.url(), OperatorText::inSentence(s.reason), QString::number(s.retryS));
        break;
    }
    if (s.queued > 0)
        text += tr("; %1 messages wait to be sent").arg(OperatorText::number(s.queued));
    if (s.dropped > 0)
        text += tr("; %1 dropped, the queue being full").arg(OperatorText::number(s.dropped));
    return text;
}

// On the run's thread, at every change: the state is marked for publishing, and a command
// that began or ended becomes an event at once, so that none is missed however fast they go.
void ShopBus::boardChanged()
{
    const RunModel::Phase phase = m_board.phase();
    RunModel::Phase before;
    {
        std::lock_guard lock(m_mutex);
        m_stateDirty = true;
        before = m_phase;
        m_phase = phase;
    }
    if (phase != before) {
        const RunModel::Snapshot s = m_board.snapshot();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (s.number != before.number)
            queueEvent(BusMessages::started(s, now));
        if (s.state != RunModel::State::Running && s.state != RunModel::State::Idle)
            queueEvent(BusMessages::ended(s, m_resume ? m_resume(s) : QString(), now));
    }
    m_wake.notify_all();
}

void ShopBus::queueEvent(QByteArray payload)
{
    std::lock_guard lock(m_mutex);
    if (m_events.size() >= kMaxQueued) {
        // The oldest go first: the latest tell how things stand.
        m_events.pop_front();
        ++m_status.dropped;
    }
    m_events.push_back({m_options.topic("event"), std::move(payload)});
}

void ShopBus::run()
{
    int retryMs = 1000;
    auto nextTry = Clock::now();
    const QByteArray host = m_options.host.toUtf8();
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_quit)
                break;
            if (!m_connected && !m_connecting && Clock::now() < nextTry) {
                m_wake.wait_until(lock, nextTry, [this] { return m_quit; });
                continue;
            }
        }
        if (!m_connected && !m_connecting) {
            m_refusal.clear();
            QString unknown;
            if (!resolves(host, [this] { std::lock_guard lock(m_mutex); return m_quit; }, &unknown)) {
                if (!unknown.isEmpty())
                    setStatus(Link::Unreachable, unknown, retryMs / 1000);
                nextTry = Clock::now() + std::chrono::milliseconds(retryMs);
                retryMs = std::min(retryMs * 2, kMaxRetryMs);
                continue;
            }
            int rc = MOSQ_ERR_SUCCESS;
            if (m_firstTry) {
                // The library connects without waiting only without properties; the
                // properties are kept by a call that stops at its keep-alive check, before any
                // connecting, and then sent by every connect that follows.
                mosquitto_property* props = nullptr;
                mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxPacket);
                mosquitto_connect_bind_v5(m_mosq, host.constData(), m_options.port, 1, nullptr, props);
                mosquitto_property_free_all(&props);
                rc = mosquitto_connect_bind_async(m_mosq, host.constData(), m_options.port,
                                                  m_options.keepAliveS, nullptr);
                m_firstTry = false;
            } else {
                rc = mosquitto_reconnect_async(m_mosq);
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                setStatus(Link::Unreachable, libraryReason(rc), retryMs / 1000);
                nextTry = Clock::now() + std::chrono::milliseconds(retryMs);
                retryMs = std::min(retryMs * 2, kMaxRetryMs);
                continue;
            }
            m_connecting = true;
            m_connectBegan = Clock::now();
        }
        const int rc = mosquitto_loop(m_mosq, kLoopMs, 1);
        const bool timedOut = m_connecting && Clock::now() - m_connectBegan >
                                                  std::chrono::milliseconds(m_options.connectTimeoutMs);
        if (rc != MOSQ_ERR_SUCCESS || timedOut || !m_refusal.isEmpty()) {
            const bool refused = !m_refusal.isEmpty();
            const QString reason = refused ? m_refusal
                                   : timedOut ? QStringLiteral("no answer")
                                              : libraryReason(rc);
            if (m_connected)
                retryMs = 1000; // it was there a moment ago
            m_connected = m_connecting = false;
            mosquitto_disconnect(m_mosq);
            setStatus(refused ? Link::Refused : Link::Unreachable, reason, retryMs / 1000);
            nextTry = Clock::now() + std::chrono::milliseconds(retryMs);
            retryMs = std::min(retryMs * 2, kMaxRetryMs);
            continue;
        }
        if (m_connected) {
            retryMs = 1000;
            publishDue();
        }
        tellStatus();
    }
    if (m_connected) {
        // Goodbye in one packet, waiting for nothing: the broker publishes the will (online:
        // false) as it would for one who died, and closes.
        mosquitto_disconnect_v5(m_mosq, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
        mosquitto_loop(m_mosq, kLoopMs, 1);
    }
    m_connected = m_connecting = false;
}

void ShopBus::connected(int reason)
{
    if (reason != 0) {
        m_refusal = QString::fromUtf8(mosquitto_reason_string(reason));
        return;
    }
    m_connected = true;
    m_connecting = false;
    const QByteArray online = m_options.topic("online").toUtf8();
    mosquitto_publish(m_mosq, nullptr, online.constData(), 4, "true", 1, true);
    for (const BusMessages::Message& m : BusMessages::discovery(m_options, QCoreApplication::applicationVersion())) {
        const QByteArray topic = m.topic.toUtf8();
        mosquitto_publish(m_mosq, nullptr, topic.constData(), static_cast<int>(m.payload.size()),
                          m.payload.constData(), 1, true);
    }
    if (m_options.allowStop) {
        const QByteArray stop = m_options.topic("stop").toUtf8();
        mosquitto_subscribe(m_mosq, nullptr, stop.constData(), 1);
    }
    {
        std::lock_guard lock(m_mutex);
        m_stateDirty = true; // the broker may have lost what it was told
        m_stateMid = -1;
        m_lastStateJson.clear();
        m_lastState = {};
    }
    setStatus(Link::Connected);
}

void ShopBus::disconnected(int)
{
    m_connected = false;
}

void ShopBus::published(int mid)
{
    {
        std::lock_guard lock(m_mutex);
        m_unacked.erase(mid);
        if (mid == m_stateMid)
            m_stateMid = -1;
    }
    m_delivered.notify_all();
}

void ShopBus::message(const mosquitto_message* msg)
{
    const QByteArray payload(static_cast<const char*>(msg->payload), msg->payloadlen);
    // A stop kept by the broker is an old one: it must not stop a run that began since.
    if (payload == "stop" && !msg->retain) {
        note(m_board.requestStop() ? OperatorText::tr("Stop asked over the message bus.")
                                   : OperatorText::tr("Stop asked over the message bus; nothing runs."));
        return;
    }
    // Junk is told about, but not once a message: a flood must not flood the log.
    ++m_junk;
    const auto now = Clock::now();
    if (m_junk == 1 || now - m_junkNoted > std::chrono::seconds(10)) {
        m_junkNoted = now;
        note(msg->retain ? OperatorText::tr("A stop kept by the broker from before was ignored.")
                         : OperatorText::tr("Ignored on the stop topic: %1 messages that were not \"stop\".")
                               .arg(OperatorText::number(m_junk)));
    }
}

void ShopBus::publishDue()
{
    std::unique_lock lock(m_mutex);
    // The events in order, never more than the broker has room for at once.
    while (!m_events.empty() && m_unacked.size() < static_cast<std::size_t>(kMaxInFlight)) {
        const Event& e = m_events.front();
        const QByteArray topic = e.topic.toUtf8();
        int mid = 0;
        const int rc = mosquitto_publish(m_mosq, &mid, topic.constData(), static_cast<int>(e.payload.size()),
                                         e.payload.constData(), 1, false);
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
            break;
        // Taken by the library, which sends it again after a reconnect until confirmed.
        m_unacked.insert(mid);
        m_events.pop_front();
    }
    // The state: the latest only, one in flight at a time.
    const auto now = Clock::now();
    if (!m_stateDirty || m_stateMid != -1 || now - m_lastState < std::chrono::milliseconds(kStateIntervalMs))
        return;
    m_stateDirty = false;
    lock.unlock();
    const QByteArray json = BusMessages::state(m_board.snapshot());
    lock.lock();
    if (json == m_lastStateJson) {
        m_delivered.notify_all();
        return;
    }
    const QByteArray topic = m_options.topic("state").toUtf8();
    int mid = 0;
    if (mosquitto_publish(m_mosq, &mid, topic.constData(), static_cast<int>(json.size()), json.constData(), 1,
                          true) != MOSQ_ERR_SUCCESS) {
        m_stateDirty = true;
        return;
    }
    m_stateMid = mid;
    m_unacked.insert(mid);
    m_lastStateJson = json;
    m_lastState = now;
}

void ShopBus::setStatus(Link link, const QString& reason, int retryS)
{
    {
        std::lock_guard lock(m_mutex);
        m_status.link = link;
        m_status.reason = reason;
        m_status.retryS = retryS;
    }
    tellStatus();
}

void ShopBus::tellStatus()
{
    Status now;
    {
        std::lock_guard lock(m_mutex);
        m_status.queued = static_cast<qint64>(m_events.size() + m_unacked.size());
        if (m_status == m_told)
            return;
        m_told = now = m_status;
    }
    if (m_statusSink)
        m_statusSink(now);
}

void ShopBus::note(const QString& text)
{
    if (m_noteSink)
        m_noteSink(text);
}
