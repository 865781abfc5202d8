#pragma once

// Debian's Mosquitto broker on 127.0.0.1 and a free port, with a configuration, password file
// and ACL of its own; and a client of the test's own that watches and publishes on it.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

struct mosquitto;

class TestBroker {
public:
    struct User {
        QString name;
        QString password;
        QStringList acl; // "readwrite kerfline/#", "read homeassistant/#", "write kerfline/+/stop"
    };
    // No users: anyone may connect and do anything.
    explicit TestBroker(std::vector<User> users = {}, QString extra = {});
    ~TestBroker();
    // The access rules as a text of Mosquitto's own, in place of those made from the users'.
    void setAcl(const QString& text) { m_acl = text; }
    // Starts on its port (chosen free when made; the same one again after stop()), and waits
    // until it serves.
    bool start(QString* error);
    void stop();         // as a service manager stops it
    void kill();         // at once, saying nothing to anybody
    void pause(bool on); // stops answering (SIGSTOP), and goes on
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    std::vector<User> m_users;
    QString m_extra;
    QString m_acl;
    quint16 m_port = 0;
    QProcess m_process;
};

class BusWatcher {
public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retained = false;
        std::chrono::steady_clock::time_point at; // when it arrived
    };
    // Connects (MQTT 5) and subscribes to each topic, again after every reconnect. A lasting
    // session (a name of its own) is kept by the broker while the watcher is away, as a
    // dashboard's is, with what was published for it meanwhile.
    BusWatcher(quint16 port, const QString& user, const QString& password, QStringList topics,
               const QString& lastingSession = {});
    ~BusWatcher();
    bool connected(int timeoutMs);
    // Publishes at QoS 1 and waits for the broker's answer: its MQTT 5 reason code (0 taken,
    // 0x87 not authorised, 0x10 no one listening), or -1 when none came.
    int publish(const QString& topic, const QByteArray& payload, bool retain = false);
    // Publishes at QoS 0 without waiting.
    void fire(const QString& topic, const QByteArray& payload);
    // True once what came satisfies the test, false after timeoutMs without.
    bool waitFor(const std::function<bool(const std::vector<Message>&)>& test, int timeoutMs);
    std::vector<Message> messages();
    // The messages on a topic, oldest first.
    std::vector<Message> on(const QString& topic);

    void onConnect(int rc);
    void onMessage(const QString& topic, const QByteArray& payload, bool retained);
    void onPublish(int mid, int reason);
    void onSubscribe();

private:
    mosquitto* m_mosq = nullptr;
    QStringList m_topics;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_connected = false;
    int m_subscribed = 0; // topics the broker has confirmed since the last connect
    std::vector<Message> m_messages;
    std::map<int, int> m_answers; // mid -> reason
};
