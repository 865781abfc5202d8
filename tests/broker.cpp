/*
 * Runs a real Mosquitto process on a configuration written for the test, and a libmosquitto client
 * that records what passes over it. TestBroker writes its files to a temporary directory, launches
 * the process and reads its log until it reports that it runs. BusWatcher's callbacks run on the
 * library's network thread: they store connects, confirmations, messages and publish answers under
 * one mutex and signal one condition variable, on which the test's thread waits with a time limit.
 */
#include "broker.h"

#include <QFile>
#include <QTcpServer>
#include <csignal>
#include <pwd.h>
#include <unistd.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>

namespace {
// Port 0 lets the kernel pick. The socket closes on return, so another process can take the port
// before the broker binds it; start() retries for that case.
quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}
} // namespace

TestBroker::TestBroker(std::vector<User> users, QString extra)
    : m_users(std::move(users)), m_extra(std::move(extra)), m_port(freePort())
{
}

TestBroker::~TestBroker()
{
    kill();
}

bool TestBroker::start(QString* error)
{
    // Run by root, it would become the user "mosquitto", who cannot read the test's files.
    QString config = QStringLiteral("user %1\n").arg(QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name));
    // Persistence in the test's own directory lets retained messages and lasting sessions outlive
    // a stop() and start(). The log goes to stderr because start() reads it there.
    config += QStringLiteral("persistence true\npersistence_location %1/\nlog_dest stderr\nlog_type error\nlog_type warning\n"
                                    "log_type notice\nlog_type information\n").arg(m_dir.path());
    if (m_users.empty()) {
        config += QStringLiteral("allow_anonymous true\n");
    } else {
        config += QStringLiteral("allow_anonymous false\npassword_file %1\nacl_file %2\n")
                      .arg(path(QStringLiteral("passwords")), path(QStringLiteral("acl")));
        // mosquitto_passwd without -c only updates a file that exists, so an empty one is made
        // first.
        QFile passwords(path(QStringLiteral("passwords")));
        passwords.open(QIODevice::WriteOnly | QIODevice::Truncate);
        passwords.close();
        QString acl;
        for (const User& u : m_users) {
            QProcess p;
            p.start(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), path(QStringLiteral("passwords")), u.name, u.password});
            if (!p.waitForFinished(10000) || p.exitCode() != 0) {
                *error = QStringLiteral("mosquitto_passwd: ") + QString::fromUtf8(p.readAllStandardError());
                return false;
            }
            // A "topic" line in the ACL file applies to the "user" line above it, so each user's
            // rules must follow the name directly.
            acl += QStringLiteral("user %1\n").arg(u.name);
            for (const QString& rule : u.acl)
                acl += QStringLiteral("topic %1\n").arg(rule);
        }
        QFile f(path(QStringLiteral("acl")));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write((m_acl.isEmpty() ? acl : m_acl).toUtf8());
    }
    // The first attempt keeps m_port, so a restart comes back where clients expect it. Later ones
    // take a new port, so port() and url() are to be read after start() has returned.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0)
            m_port = freePort();
        QFile f(path(QStringLiteral("mosquitto.conf")));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // A %1 in the extra text becomes the port of this attempt. Extra text that mentions
        // "listener" replaces the default listener line, so it has to open the port itself.
        f.write((config + (m_extra.contains(QLatin1String("%1")) ? m_extra.arg(m_port) : m_extra) +
                 (m_extra.contains(QLatin1String("listener")) ? QString()
                                                               : QStringLiteral("listener %1 127.0.0.1\n").arg(m_port)))
                    .toUtf8());
        f.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), path(QStringLiteral("mosquitto.conf"))});
        if (!m_process.waitForStarted(10000)) {
            *error = m_process.errorString();
            return false;
        }
        // It says when it serves, or why it cannot.
        QByteArray said;
        // Ends when the broker serves, when the process exits, or after 10 seconds without output.
        while (!said.contains(" running") && m_process.state() == QProcess::Running && m_process.waitForReadyRead(10000))
            said += m_process.readAll();
        if (said.contains(" running"))
            return true;
        // Lets a failing process end first, so that its last words are read and m_process can be
        // started again.
        m_process.waitForFinished(5000);
        said += m_process.readAll();
        *error = QString::fromUtf8(said);
        // Only a taken port is worth another try; a bad configuration would fail the same way on
        // each one.
        if (!said.contains("Address already in use"))
            return false;
    }
    return false;
}

void TestBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // This sends SIGTERM, on which Mosquitto saves its persistence file before it exits.
    m_process.terminate();
    m_process.waitForFinished(10000);
}

void TestBroker::kill()
{
    // processId() is 0 when nothing runs, and a signal to pid 0 would reach the test's whole
    // process group.
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
    m_process.kill();
    m_process.waitForFinished(10000);
}

void TestBroker::pause(bool on)
{
    ::kill(static_cast<pid_t>(m_process.processId()), on ? SIGSTOP : SIGCONT);
}

BusWatcher::BusWatcher(quint16 port, const QString& user, const QString& password, QStringList topics,
                       const QString& lastingSession)
    : m_topics(std::move(topics))
{
    // A static local is initialised once, even with several threads, so the library is set up
    // before the first client and not again for later ones.
    static const int once = mosquitto_lib_init();
    (void)once;
    const QByteArray id = lastingSession.toUtf8();
    // Without a session name the library makes up an id and asks for a clean session. With one,
    // the clean flag is false, so the broker resumes what it kept under that name.
    m_mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), id.isEmpty(), this);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (!user.isEmpty())
        mosquitto_username_pw_set(m_mosq, user.toUtf8().constData(), password.toUtf8().constData());
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    // The lambdas capture nothing, as the C interface takes plain function pointers; the object
    // comes back as self, the last argument of mosquitto_new().
    mosquitto_connect_v5_callback_set(m_mosq, [](mosquitto*, void* self, int rc, int, const mosquitto_property*) {
        static_cast<BusWatcher*>(self)->onConnect(rc);
    });
    mosquitto_message_v5_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* m, const mosquitto_property*) {
        static_cast<BusWatcher*>(self)->onMessage(QString::fromUtf8(m->topic),
                                                  QByteArray(static_cast<const char*>(m->payload), m->payloadlen), m->retain);
    });
    mosquitto_subscribe_v5_callback_set(m_mosq, [](mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
        static_cast<BusWatcher*>(self)->onSubscribe();
    });
    mosquitto_publish_v5_callback_set(m_mosq, [](mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
        static_cast<BusWatcher*>(self)->onPublish(mid, reason);
    });
    mosquitto_property* props = nullptr;
    // In MQTT 5 a session without an expiry interval ends with its connection, so a lasting one
    // asks for 3600 seconds.
    if (!id.isEmpty())
        mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 3600);
    // On 127.0.0.1 a connect is answered at once; the properties go with every reconnect.
    mosquitto_connect_bind_v5(m_mosq, "127.0.0.1", port, 10, nullptr, props);
    mosquitto_property_free_all(&props);
    mosquitto_loop_start(m_mosq);
}

BusWatcher::~BusWatcher()
{
    // The network thread has to end before the client is destroyed and before the mutex and
    // containers its callbacks use go away.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, true);
    mosquitto_destroy(m_mosq);
}

void BusWatcher::onConnect(int rc)
{
    // The confirmations arrive on this same thread, so none can be counted before m_subscribed is
    // reset below, though the subscriptions go out first.
    if (rc == 0)
        for (const QString& t : m_topics)
            mosquitto_subscribe(m_mosq, nullptr, t.toUtf8().constData(), 1);
    std::lock_guard lock(m_mutex);
    m_connected = rc == 0;
    m_subscribed = 0;
    m_changed.notify_all();
}

void BusWatcher::onSubscribe()
{
    std::lock_guard lock(m_mutex);
    // Each topic has its own subscribe call and so its own confirmation: with two topics,
    // connected() waits for a count of 2.
    ++m_subscribed;
    m_changed.notify_all();
}

void BusWatcher::onMessage(const QString& topic, const QByteArray& payload, bool retained)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back({topic, payload, retained, std::chrono::steady_clock::now()});
    m_changed.notify_all();
}

void BusWatcher::onPublish(int mid, int reason)
{
    std::lock_guard lock(m_mutex);
    m_answers[mid] = reason;
    m_changed.notify_all();
}

bool BusWatcher::connected(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_connected && m_subscribed >= m_topics.size(); });
}

int BusWatcher::publish(const QString& topic, const QByteArray& payload, bool retain)
{
    int mid = 0;
    if (mosquitto_publish(m_mosq, &mid, topic.toUtf8().constData(), static_cast<int>(payload.size()),
                          payload.constData(), 1, retain) != MOSQ_ERR_SUCCESS)
        return -1;
    // The answer may arrive before this lock is taken. wait_for() checks the map before it sleeps,
    // so an early answer is not missed.
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_answers.contains(mid); }))
        return -1;
    return m_answers[mid];
}

void BusWatcher::fire(const QString& topic, const QByteArray& payload)
{
    mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(), static_cast<int>(payload.size()),
                      payload.constData(), 0, false);
}

bool BusWatcher::waitFor(const std::function<bool(const std::vector<Message>&)>& test, int timeoutMs)
{
    // The test runs with the mutex held, so it must not call messages() or on(), which lock it
    // again and would deadlock.
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return test(m_messages); });
}

std::vector<BusWatcher::Message> BusWatcher::messages()
{
    // Returns a copy, which the caller can walk while the network thread goes on adding messages.
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<BusWatcher::Message> BusWatcher::on(const QString& topic)
{
    std::vector<Message> out;
    for (const Message& m : messages())
        if (m.topic == topic)
            out.push_back(m);
    return out;
}
