#pragma once

// A broker of the test's own on 127.0.0.1 and a free port that speaks just enough MQTT 5 to
// take a client in, then misbehaves as a test asks: what a hostile or broken broker would do.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <thread>

class FakeBroker {
public:
    enum class Act {
        Polite,           // answers as a broker should
        StopUnasked,      // "stop" on the station's stop topic, never subscribed to
        StopElsewhere,    // "stop" on another topic
        HugeHeader,       // a PUBLISH that says it is 256 MB, then 200 MB of it
        QosFloodUnread,   // QoS 1 messages as fast as they go, never reading again
        PubackRefused,    // every QoS 1 publish answered 0x87, not authorised
        SubackRefused,    // the subscription answered 0x87
        BrokenAfterAccept // a broken packet soon after CONNACK
    };
    FakeBroker(Act act, QByteArray station);
    ~FakeBroker();
    FakeBroker(const FakeBroker&) = delete;
    FakeBroker& operator=(const FakeBroker&) = delete;

    bool start(QString* error);
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }
    int connections() const { return m_connections; } // clients taken in so far
    qint64 sent() const { return m_sent; }              // bytes written to clients

private:
    void run();
    void serve(int client);

    Act m_act;
    QByteArray m_stopTopic;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_connections{0};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};
