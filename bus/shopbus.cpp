#include "shopbus.h"

#include "brokerlink.h"
#include "busmessages.h"
#include "messages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <cstring>
#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
constexpr int kLoopMs = 50; // how long the bus's thread waits on the network at a time
constexpr int kWaitStepMs = 100; // and for its next try

void initLibrary()
{
    static const int once = mosquitto_lib_init();
    (void)once;
}

QString libraryReason(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return OperatorText::systemReason(errno);
    // The library built for Windows refuses such a packet itself.
    if (rc == MOSQ_ERR_OVERSIZE_PACKET)
        return QStringLiteral("the broker sent a packet of more than %1 bytes, over the %1 asked for")
            .arg(ShopBus::kMaxPacket);
    return QString::fromUtf8(mosquitto_strerror(rc));
}

ShopBus* busOf(void* userdata)
{
    return static_cast<ShopBus*>(userdata);
}

// The bus gives way to the run: a flood from the broker must not take the processor the
// run's thread needs.
void lowerThisThread()
{
#ifdef Q_OS_WIN
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
#else
    // Linux keeps a niceness for each thread.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
#endif
}

void closeSocket(int sock)
{
    if (sock < 0)
        return;
#ifdef Q_OS_WIN
    ::shutdown(static_cast<SOCKET>(sock), SD_BOTH);
#else
    ::shutdown(sock, SHUT_RDWR);
#endif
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
    // Each language's file translates the other's texts, so every word comes out in one.
    m_words.reset();
    if (!options.language.isEmpty()) {
        m_words = std::make_unique<QTranslator>();
        if (!m_words->load(options.language == QLatin1String("en") ? QStringLiteral(":/translations/kerfline_en.qm")
                                                                  : QStringLiteral(":/translations/kerfline_zh.qm"))) {
            *error = QStringLiteral("the texts for \"%1\" are missing from this build").arg(options.language);
            return false;
        }
    }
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
    // The broker may have few messages in flight to us: the library refuses more.
    mosquitto_int_option(m_mosq, MOSQ_OPT_RECEIVE_MAXIMUM, kReceiveMaximum);
    m_stopTopic = m_options.topic("stop").toUtf8();
    const QByteArray will = m_options.topic("online").toUtf8();
    mosquitto_will_set(m_mosq, will.constData(), 5, "false", 1, true);
    if (const QString problem = setUpBrokerLogin(m_mosq, options); !problem.isEmpty()) {
        *error = problem;
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        return false;
    }
    mosquitto_connect_v5_callback_set(m_mosq, [](mosquitto*, void* self, int rc, int, const mqtt5__property*) {
        busOf(self)->connected(rc);
    });
    mosquitto_disconnect_v5_callback_set(m_mosq, [](mosquitto*, void* self, int rc, const mqtt5__property*) {
        busOf(self)->disconnected(rc);
    });
    mosquitto_publish_v5_callback_set(m_mosq, [](mosquitto*, void* self, int mid, int reason, const mqtt5__property*) {
        busOf(self)->published(mid, reason);
    });
    mosquitto_subscribe_v5_callback_set(m_mosq, [](mosquitto*, void* self, int, int count, const int* granted,
                                                   const mqtt5__property*) { busOf(self)->subscribed(granted, count); });
    mosquitto_message_v5_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* msg,
                                                 const mqtt5__property*) { busOf(self)->message(msg); });
    {
        std::lock_guard lock(m_mutex);
        m_quit = false;
        m_stateDirty = true;
        m_phase = m_board.phase();
        m_startPending = 0;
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
    if (s.stopRefused)
        text += tr("; it refused the stop topic, so no stop is heard from it");
    if (s.refused > 0)
        text += tr("; it refused %1 messages (%2)").arg(OperatorText::number(s.refused), OperatorText::inSentence(s.refusedWhy));
    if (s.queued > 0)
        text += tr("; %1 messages wait to be sent").arg(OperatorText::number(s.queued));
    if (s.dropped > 0)
        text += tr("; %1 dropped, the queue being full").arg(OperatorText::number(s.dropped));
    return text;
}

// On the run's thread, at every change: the state is marked for publishing, and a command
// that began or ended becomes an event at once, so that none is missed however fast they go.
// A cut's start waits for its job's check, so that it tells the total.
void ShopBus::boardChanged()
{
    const RunModel::Phase phase = m_board.phase();
    RunModel::Phase before;
    quint64 pending = 0;
    {
        std::lock_guard lock(m_mutex);
        m_stateDirty = true;
        before = m_phase;
        m_phase = phase;
        if (phase.number != before.number)
            m_startPending = phase.number;
        pending = m_startPending;
    }
    if (phase != before || pending != 0) {
        const OperatorText::ThreadLanguage words(m_words.get());
        const RunModel::Snapshot s = m_board.snapshot(false);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const bool ended = s.state != RunModel::State::Running && s.state != RunModel::State::Idle;
        if (pending != 0 && (!s.command.isCut || s.run.counts.total > 0 || ended)) {
            {
                std::lock_guard lock(m_mutex);
                m_startPending = 0;
            }
            queueEvent(BusMessages::started(s, now));
        }
        if (phase != before && ended)
            queueEvent(BusMessages::ended(s, now));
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
    lowerThisThread();
    int retryMs = 1000;
    qint64 nextTry = m_now();
    const QByteArray host = m_options.host.toUtf8();
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_quit)
                break;
            // In short steps, so a clock the tests set is read again soon.
            if (const qint64 wait = nextTry - m_now(); !m_connected && !m_connecting && wait > 0) {
                m_wake.wait_for(lock, std::chrono::milliseconds(std::min<qint64>(wait, kWaitStepMs)),
                                [this] { return m_quit; });
                continue;
            }
        }
        if (!m_connected && !m_connecting) {
            m_refusal.clear();
            QString unknown;
            if (!brokerNameResolves(host, [this] { std::lock_guard lock(m_mutex); return m_quit; }, &unknown)) {
                if (!unknown.isEmpty())
                    setStatus(Link::Unreachable, unknown, retryMs / 1000);
                nextTry = m_now() + retryMs;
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
                nextTry = m_now() + retryMs;
                retryMs = std::min(retryMs * 2, kMaxRetryMs);
                continue;
            }
            m_connecting = true;
            m_connectBegan = m_now();
            if (!m_options.tls && LinkGuard::available())
                m_guard.install(mosquitto_socket(m_mosq), kMaxPacket);
        }
        int rc = MOSQ_ERR_SUCCESS;
        if (m_guard.installed()) {
            QString why;
            if (!m_guard.pump(kLoopMs, &why) && m_dropped.isEmpty())
                m_dropped = why;
            if (m_dropped.isEmpty())
                rc = mosquitto_loop(m_mosq, 0, 1);
        } else {
            rc = mosquitto_loop(m_mosq, kLoopMs, 1);
        }
        const bool timedOut = m_connecting && m_now() - m_connectBegan > m_options.connectTimeoutMs;
        if (rc != MOSQ_ERR_SUCCESS || timedOut || m_lost || !m_refusal.isEmpty() || !m_dropped.isEmpty()) {
            const bool refused = !m_refusal.isEmpty();
            const QString reason = refused                       ? m_refusal
                                   : !m_dropped.isEmpty()          ? m_dropped
                                   : timedOut                      ? QStringLiteral("no answer")
                                   : !m_guard.netError().isEmpty() ? m_guard.netError()
                                   : rc != MOSQ_ERR_SUCCESS        ? libraryReason(rc)
                                                                   : libraryReason(MOSQ_ERR_CONN_LOST);
            // The back-off starts anew only after a link that held: a broker that fails
            // each link soon after taking it is tried less and less often, as one that
            // refuses is.
            if (m_connected && m_now() - m_connectedAt > kStableMs)
                retryMs = 1000;
            m_connected = m_connecting = m_lost = false;
            m_dropped.clear();
            mosquitto_disconnect(m_mosq);
            m_guard.close();
            setStatus(refused ? Link::Refused : Link::Unreachable, reason, retryMs / 1000);
            nextTry = m_now() + retryMs;
            retryMs = std::min(retryMs * 2, kMaxRetryMs);
            continue;
        }
        if (m_connected)
            publishDue();
        tellStatus();
    }
    if (m_connected) {
        // Goodbye in one packet, waiting for nothing: the broker publishes the will (online:
        // false) as it would for one who died, and closes.
        mosquitto_disconnect_v5(m_mosq, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
        if (m_guard.installed()) {
            QString why;
            m_guard.pump(0, &why);
        } else {
            mosquitto_loop(m_mosq, kLoopMs, 1);
        }
    }
    m_guard.close();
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
    m_connectedAt = m_now();
    const QByteArray online = m_options.topic("online").toUtf8();
    mosquitto_publish(m_mosq, nullptr, online.constData(), 4, "true", 1, true);
    for (const BusMessages::Message& m : BusMessages::discovery(m_options, QCoreApplication::applicationVersion())) {
        const QByteArray topic = m.topic.toUtf8();
        mosquitto_publish(m_mosq, nullptr, topic.constData(), static_cast<int>(m.payload.size()),
                          m.payload.constData(), 1, true);
    }
    // At QoS 0: the broker owes no acknowledgements for it, so one that sends more than
    // that has broken the protocol and is let go.
    if (m_options.allowStop)
        mosquitto_subscribe(m_mosq, nullptr, m_stopTopic.constData(), 0);
    {
        std::lock_guard lock(m_mutex);
        m_stateDirty = true; // the broker may have lost what it was told
        m_stateMid = -1;
        m_lastStateJson.clear();
        m_lastState = {};
    }
    setStatus(Link::Connected);
}

// The library lets go of a link the broker broke in the middle of a loop; the loop then lets it
// go as any other break, knowing still whether it held.
void ShopBus::disconnected(int)
{
    if (m_connected || m_connecting)
        m_lost = true;
}

// Answered is not delivered: a reason code of 0x80 or more is the broker's refusal.
void ShopBus::published(int mid, int reason)
{
    {
        std::lock_guard lock(m_mutex);
        m_unacked.erase(mid);
        if (mid == m_stateMid)
            m_stateMid = -1;
        if (reason >= 0x80) {
            ++m_status.refused;
            m_status.refusedWhy = QString::fromUtf8(mosquitto_reason_string(reason));
        }
    }
    m_delivered.notify_all();
    tellStatus();
}

void ShopBus::subscribed(const int* granted, int count)
{
    bool refused = false;
    for (int i = 0; i < count; ++i)
        refused = refused || granted[i] >= 0x80;
    {
        std::lock_guard lock(m_mutex);
        m_status.stopRefused = refused;
    }
    if (refused)
        note(OperatorText::tr("The message broker refused the stop topic: a stop cannot be heard from it."));
    tellStatus();
}

// What counts is a message on the stop topic, stops being allowed, at QoS 0 as asked, and
// small; anything else costs a counter. A broker that breaks the protocol (a QoS it was not
// asked for, which would have us owe it answers, or a packet over the size we asked for) is
// let go.
void ShopBus::message(const mosquitto_message* msg)
{
    if (msg->qos > 0) {
        unasked();
        dropLink(QStringLiteral("the broker sent at QoS %1 what was asked at QoS 0").arg(msg->qos));
        return;
    }
    if (msg->payloadlen > kMaxPacket) {
        unasked();
        dropLink(QStringLiteral("the broker sent a message of %1 bytes, over the %2 asked for")
                     .arg(msg->payloadlen)
                     .arg(kMaxPacket));
        return;
    }
    if (!m_options.allowStop || !msg->topic || m_stopTopic != msg->topic) {
        unasked();
        return;
    }
    const bool isStop = msg->payloadlen == 4 && std::memcmp(msg->payload, "stop", 4) == 0;
    // A stop kept by the broker is an old one: it must not stop a run that began since.
    if (isStop && !msg->retain) {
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

void ShopBus::unasked()
{
    ++m_unasked;
    const auto now = Clock::now();
    if (m_unasked == 1 || now - m_unaskedNoted > std::chrono::seconds(10)) {
        m_unaskedNoted = now;
        note(OperatorText::tr("Ignored: %1 messages the message broker sent without being asked.")
                 .arg(OperatorText::number(m_unasked)));
    }
}

void ShopBus::dropLink(const QString& reason)
{
    // Closed under the library, which finds the link gone at its next read; what it had
    // queued for this link goes with it.
    m_dropped = reason;
    if (!m_guard.installed())
        closeSocket(mosquitto_socket(m_mosq));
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
    // The state: the latest only, one in flight at a time, and none of a command whose start
    // is not told yet.
    const auto now = Clock::now();
    if (!m_stateDirty || m_startPending != 0 || m_stateMid != -1 || now - m_lastState < std::chrono::milliseconds(kStateIntervalMs))
        return;
    m_stateDirty = false;
    lock.unlock();
    const QByteArray json = [this] {
        const OperatorText::ThreadLanguage words(m_words.get());
        return BusMessages::state(m_board.snapshot());
    }();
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
