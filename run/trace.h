#pragma once

#include "events.h"
#include "outcome.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A command's events as text, one line each: "tx FE FE FE 68 0C 0C 16", "rx FE FE FE 68 0C 00
// 16" ("rx" alone when a read delivered nothing), "drop 01 16" (bytes dropped before a reply's
// start), "tone 2000 100".
namespace Trace {
QString tx(QByteArrayView frame);
QString rx(QByteArrayView reply);
QString drop(QByteArrayView bytes);
QString tone(int frequencyHz, int durationMs);
} // namespace Trace

// One event of a command and when it happened, kept as it came so that only the lines shown
// need to be made.
struct TraceEvent {
    enum class Kind : quint8 { Tx, Rx, Drop, Tone, Note, End };
    Kind kind = Kind::Note;
    qint64 nsSinceStart = 0;
    QByteArray bytes;           // Tx, Rx, Drop
    int frequencyHz = 0;        // Tone
    int durationMs = 0;         // Tone
    QString text;               // Note
    std::shared_ptr<const Outcome> outcome; // End: worded when the line is made, in the
                                            // language of whoever reads it

    // The log's line: the milliseconds since the command began, then the trace line, a tx
    // line followed by its frame decoded:
    // "12.345 tx FE FE FE 68 01 64 00 00 00 C8 00 00 00 2D 16  code 1 (100, 200)".
    QString line() const;
};

// Timestamps a command's events and hands each on as it comes, on the command's own thread.
class TraceRecorder : public LinkEvents {
public:
    using Sink = std::function<void(TraceEvent&& event)>;
    explicit TraceRecorder(Sink sink); // the command's clock starts here

    void frameWritten(QByteArrayView bytes) override;
    void replyRead(QByteArrayView bytes) override;
    void dropped(QByteArrayView bytes) override;
    void tone(int frequencyHz, int durationMs) override;
    // A line of the log's own.
    void note(const QString& text);
    // A line of the log's own about a moment already past, at monotonicNs() atNs.
    void noteAt(std::int64_t atNs, const QString& text);
    // How the command ended, the log's last line.
    void end(const Outcome& outcome);

private:
    void record(TraceEvent&& event);

    Sink m_sink;
    QElapsedTimer m_clock;
};

// Hands every event to each listener in turn.
class EventFanOut : public LinkEvents {
public:
    EventFanOut(std::initializer_list<LinkEvents*> listeners) : m_listeners(listeners) {}
    void add(LinkEvents& listener) { m_listeners.push_back(&listener); }

    void frameWritten(QByteArrayView b) override { each([&](LinkEvents& e) { e.frameWritten(b); }); }
    void replyRead(QByteArrayView b) override { each([&](LinkEvents& e) { e.replyRead(b); }); }
    void dropped(QByteArrayView b) override { each([&](LinkEvents& e) { e.dropped(b); }); }
    void acknowledged() override { each([](LinkEvents& e) { e.acknowledged(); }); }
    void tone(int hz, int ms) override { each([&](LinkEvents& e) { e.tone(hz, ms); }); }
    void remaining(qint64 n, qint64 total) override
    {
        each([&](LinkEvents& e) { e.remaining(n, total); });
    }
    void bladeEnterConsumed() override { each([](LinkEvents& e) { e.bladeEnterConsumed(); }); }
    void waiting(qint64 ms) override { each([&](LinkEvents& e) { e.waiting(ms); }); }

private:
    template <typename F> void each(F f)
    {
        for (LinkEvents* e : m_listeners)
            f(*e);
    }
    std::vector<LinkEvents*> m_listeners;
};
