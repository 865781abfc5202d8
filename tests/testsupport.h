#pragma once

#include "events.h"
#include "timeouts.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

// Everything a command reported, in order.
class RecordingEvents : public LinkEvents, public Beeper {
public:
    std::vector<QByteArray> written;
    std::vector<QByteArray> replies;
    QByteArray droppedBytes; // every byte dropped before a reply's start
    std::vector<std::pair<int, int>> tones;   // announced
    std::vector<std::pair<int, int>> sounded; // reached the beeper
    std::vector<qint64> remainingCounts;
    std::vector<qint64> frameRemaining; // the count shown when each frame went out
    int acknowledgements = 0;
    int bladeEnterSwaps = 0;

    void frameWritten(QByteArrayView b) override
    {
        written.emplace_back(b.toByteArray());
        frameRemaining.push_back(remainingCounts.empty() ? 0 : remainingCounts.back());
    }
    void replyRead(QByteArrayView b) override { replies.emplace_back(b.toByteArray()); }
    void dropped(QByteArrayView b) override { droppedBytes += b; }
    void acknowledged() override { ++acknowledgements; }
    void tone(int hz, int ms) override { tones.emplace_back(hz, ms); }
    void remaining(qint64 n, qint64) override { remainingCounts.push_back(n); }
    void bladeEnterConsumed() override { ++bladeEnterSwaps; }
    void Beep(int hz, int ms) override { sounded.emplace_back(hz, ms); }
};

QByteArray bytesFromHex(const char* spacedHex);

// Failed expectations show a QString as its text.
// Hears a link wait for bytes, so that a test can act while a read is under way rather than
// guess when it will be.
class WaitWatch : public LinkEvents {
public:
    void waiting(qint64 /*quietMs*/) override
    {
        const std::lock_guard lock(m_mutex);
        ++m_waits;
        m_changed.notify_all();
    }
    // True once the link has begun this many waits, false after timeoutMs without.
    bool waitFor(int waits, int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_waits >= waits; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waits = 0;
};

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// Reply waits short enough that a silent cutter costs a fraction of a second, not 100 s.
inline LinkTimeouts shortTimeouts()
{
    LinkTimeouts t;
    t.readPerByteMs = 10;
    t.readConstantMs = 150;
    return t;
}

// A raw pseudo-terminal whose master side the test drives by hand.
class RawPty {
public:
    RawPty();
    ~RawPty();
    QString path() const { return m_path; }
    void send(const QByteArray& bytes);
    QByteArray receive(int timeoutMs); // what the host wrote, after waiting for some

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};
