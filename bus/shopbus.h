#pragma once

#include "busoptions.h"
#include "linkguard.h"
#include "msclock.h"
#include "runmodel.h"

#include <QTranslator>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

// kerfline on the shop's message bus: the board's command published to an MQTT broker (its
// state, an event as each command starts and ends, whether this kerfline is alive, and Home
// Assistant's discovery), and, when allowed, a Stop heard from it. It is one more listener of
// the board, with a thread of its own: a broker that is away, slow or hostile costs the run
// nothing but a short lock per event, and what the run said while it was away waits in a
// bounded queue.
class ShopBus {
public:
    enum class Link { Off, Connecting, Connected, Refused, Unreachable };
    struct Status {
        Link link = Link::Off;
        QString reason;     // why it is refused or unreachable, from the broker or the system
        int retryS = 0;     // when the next try is, for those
        qint64 queued = 0;  // events not yet confirmed by the broker
        qint64 dropped = 0; // events given up, the queue being full
        qint64 refused = 0; // messages the broker answered with a refusal
        QString refusedWhy; // the broker's reason for the last of them
        bool stopRefused = false; // the broker refused the stop topic: no stop can be heard
        bool operator==(const Status&) const = default;
    };

    static constexpr std::size_t kMaxQueued = 256; // events kept while the broker is away
    static constexpr int kMaxInFlight = 20;        // handed to the broker and not yet confirmed
    static constexpr int kStateIntervalMs = 200;   // the state at most five times a second
    static constexpr int kMaxRetryMs = 30000;
    static constexpr int kMaxPacket = 4096; // the most the broker may send us
    static constexpr int kReceiveMaximum = 4; // QoS 1 and 2 messages the broker may have in flight to us
    static constexpr int kStableMs = 30000;   // a link that held this long starts the back-off anew

    explicit ShopBus(RunModel& board);
    ~ShopBus();
    ShopBus(const ShopBus&) = delete;
    ShopBus& operator=(const ShopBus&) = delete;

    // Set before start: the operator's notes (a stop heard, junk ignored); the status as it
    // changes. The sinks are called on the bus's thread.
    void setNoteSink(std::function<void(const QString&)> sink) { m_noteSink = std::move(sink); }
    void setStatusSink(std::function<void(const Status&)> sink) { m_statusSink = std::move(sink); }
    // Set before start: the clock the connect time-out, the back-off and a link's hold read.
    void setClock(MsClock clock) { m_now = std::move(clock); }

    // Starts connecting and publishing, in the background; false, saying why, only for what
    // no retry can mend (an unusable station name, an unreadable CA file).
    bool start(const BusOptions& options, QString* error);
    // Waits up to timeoutMs for the broker to answer every event and the latest state; the
    // events still unanswered (0 when all went). Those it refused are in status().refused.
    qint64 flush(int timeoutMs);
    // Says goodbye (online: false) when connected, and stops without waiting on the broker.
    void stop();
    Status status() const;
    // The status in the operator's words, for the dialog's line and the command-line tool.
    static QString statusText(const BusOptions& options, const Status& status);

private:
    using Clock = std::chrono::steady_clock;
    struct Event {
        QString topic;
        QByteArray payload;
    };

    void boardChanged();
    void queueEvent(QByteArray payload);
    void run();
    void connected(int reason);
    void disconnected(int reason);
    void published(int mid, int reason);
    void subscribed(const int* granted, int count);
    void message(const mosquitto_message* msg);
    void unasked();
    void dropLink(const QString& reason);
    void publishDue();
    void setStatus(Link link, const QString& reason = {}, int retryS = 0);
    void tellStatus(); // to the sink, when it changed
    void note(const QString& text);

    RunModel& m_board;
    BusOptions m_options;
    std::unique_ptr<class QTranslator> m_words; // the options' language, when one is named
    QByteArray m_stopTopic;
    std::function<void(const QString&)> m_noteSink;
    std::function<void(const Status&)> m_statusSink;
    int m_listener = 0;

    // Shared with the run's thread and those who flush.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;      // the bus's thread: something to publish, or quit
    std::condition_variable m_delivered; // flush(): the queue went down
    bool m_quit = false;
    bool m_stateDirty = true;
    RunModel::Phase m_phase;
    quint64 m_startPending = 0; // a command begun whose start waits for its total
    std::deque<Event> m_events;
    std::set<int> m_unacked; // QoS 1 messages handed to the library, by id
    int m_stateMid = -1;     // the state in flight, or -1
    Status m_status;
    Status m_told; // what the sink was last told

    // The bus's thread only.
    mosquitto* m_mosq = nullptr;
    LinkGuard m_guard; // on plain links where the platform allows
    bool m_connected = false;
    bool m_connecting = false;
    bool m_lost = false; // the library let the link go: the loop lets it go too
    bool m_firstTry = true;
    QString m_refusal;
    QString m_dropped; // why the link is being let go, by this end
    MsClock m_now = steadyMs();
    qint64 m_connectBegan = 0;
    qint64 m_connectedAt = 0;
    Clock::time_point m_lastState;
    QByteArray m_lastStateJson;
    qint64 m_junk = 0;   // messages ignored on the stop topic
    qint64 m_unasked = 0; // messages the broker sent unasked
    Clock::time_point m_junkNoted;
    Clock::time_point m_unaskedNoted;
    std::thread m_thread;
};
