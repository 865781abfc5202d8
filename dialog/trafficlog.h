#pragma once

#include "trace.h"

#include <QObject>
#include <QTimer>
#include <deque>
#include <mutex>

class QLabel;
class QPlainTextEdit;

// The traffic of the current or last command, one line per event with its time, shown in a
// text view. The command hands its events over from its own thread; they reach the view in
// batches a few times a second, and are made into text only when the view is on show. The
// last 10,000 lines are kept; the header tells how many came before them.
class TrafficLog : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeptLines = 10000;

    TrafficLog(QLabel* header, QPlainTextEdit* view, QObject* parent = nullptr);

    // Empties the log for a new command.
    void begin();
    // Takes an event; safe on any thread, and never waits for the view.
    void add(TraceEvent&& event);
    // Brings every event taken so far into the view.
    void flush();

    // The lines the command gave, and those kept.
    qint64 lineCount() const;
    QStringList keptLines();
    // Writes the kept lines; false with the system's message when it cannot.
    bool save(const QString& path, QString* error);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeQueued();
    void showHeader();

    QLabel* m_header;
    QPlainTextEdit* m_view;
    QTimer m_batch;

    mutable std::mutex m_mutex; // guards the two below, shared with the command's thread
    std::deque<TraceEvent> m_queue;
    qint64 m_count = 0;

    std::deque<TraceEvent> m_notShown; // taken while the view was hidden
};
