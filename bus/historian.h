#pragma once

#include "busoptions.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct mosquitto;
struct mosquitto_message;

// The shop's history, heard from its broker: every station's events (kerfline/+/event) and
// whether it is online (kerfline/+/online), each handed to a sink that keeps it. The broker keeps what the stations say while the historian
// is away: a persistent session (a fixed client id, clean start off, a session that outlives
// a week away) and QoS 1 subscriptions, so stopping and starting it loses nothing. When the
// broker itself has lost the session (it restarted without keeping it), that is said. Only
// well-formed events within the size asked for, on the topics subscribed to, reach the sink;
// the rest are counted and told at most once a minute. A historian that stops or falls behind
// touches no station: the broker holds their messages for it.
class Historian {
public:
    static constexpr int kMaxPacket = 4096;                  // the most the broker may send us
    static constexpr int kSessionExpiryS = 7 * 24 * 3600;    // the broker keeps our session this long
    static constexpr int kReceiveMaximum = 16;               // QoS 1 messages in flight to us
    static constexpr int kMaxRetryMs = 30000;
    static constexpr int kStableMs = 30000;                  // a link that held this long starts the back-off anew
    static constexpr int kNoteEveryMs = 60000;               // ignored messages told this often at most

    struct Counts {
        qint64 kept = 0;    // events the sink kept
        qint64 ignored = 0; // messages that were not well-formed events
    };
    // A message heard: the station it came from, and its event as published, or {"online":
    // true|false}. True when it was kept; false when it was not well-formed (counted, and told
    // now and then).
    using Sink = std::function<bool(const QString& station, const QJsonObject& message)>;

    Historian() = default;
    ~Historian();
    Historian(const Historian&) = delete;
    Historian& operator=(const Historian&) = delete;

    // Connects under clientId and keeps listening, in the background; false, saying why, only
    // for what no retry can mend. The sink and notes are called on the historian's thread.
    bool start(const BusOptions& options, const QString& clientId, Sink sink,
               std::function<void(const QString&)> notes, QString* error);
    // Leaves the session on the broker (it keeps what comes), and stops.
    void stop();
    Counts counts() const { return {m_kept.load(), m_ignored.load()}; }

private:
    using Clock = std::chrono::steady_clock;
    void run();
    void connected(int reason, int flags);
    void message(const mosquitto_message* msg);
    void ignore(const QString& why);
    bool waitOrQuit(int ms);
    bool quitting();

    BusOptions m_options;
    Sink m_sink;
    std::function<void(const QString&)> m_notes;
    mosquitto* m_mosq = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::atomic<qint64> m_kept{0};
    std::atomic<qint64> m_ignored{0};

    // The historian's thread only.
    bool m_connected = false; // the broker took us in (its CONNACK)
    Clock::time_point m_connectedAt;
    bool m_hadSession = false; // a session was made on this broker before
    QString m_refusal;
    qint64 m_ignoredTold = 0;
    QString m_lastIgnored;
    Clock::time_point m_toldAt{};
};
