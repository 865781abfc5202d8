#pragma once

#include "events.h"
#include "outcome.h"
#include "trace.h"

#include <QObject>
#include <atomic>
#include <memory>

// What the window shows as it happens, heard on the command's thread and handed to the
// window's: the counts the status line paints, the acknowledgements, Blade Enter consumed
// (queued signals), and every event with its time for the log (its sink, called there).
class RunRelay : public QObject, public LinkEvents {
    Q_OBJECT
public:
    explicit RunRelay(TraceRecorder::Sink log, QObject* parent = nullptr);

    // A command begins: the log's clock starts.
    void begin();
    // It ended so: the log's last line. On the command's thread.
    void end(const Outcome& outcome);
    // The receiver of remaining() calls this once it has shown a count.
    void countShown() { --m_countsQueued; }
    // Nothing more waits once a stop was asked: counts are no longer held back.
    void stopAsked() { m_stopAsked = true; }

    void frameWritten(QByteArrayView bytes) override;
    void replyRead(QByteArrayView bytes) override;
    void dropped(QByteArrayView bytes) override;
    void tone(int frequencyHz, int durationMs) override;
    void remaining(qint64 count, qint64 total) override;
    void acknowledged() override { emit commandAcknowledged(); }
    void bladeEnterConsumed() override { emit bladeConsumed(); }

signals:
    void countRemaining(qint64 count, qint64 total);
    void commandAcknowledged();
    void bladeConsumed();

private:
    TraceRecorder::Sink m_sink;
    std::unique_ptr<TraceRecorder> m_log;
    // Counts on their way to the window; the command waits when the window falls far behind.
    std::atomic<int> m_countsQueued{0};
    std::atomic<bool> m_stopAsked{false};
};
