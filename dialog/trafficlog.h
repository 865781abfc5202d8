#pragma once

#include "trace.h"

#include <QAbstractScrollArea>
#include <QTimer>
#include <deque>
#include <mutex>

// The traffic of the current or last command, one line per event with its time. The command
// hands its events over from its own thread without ever waiting; they reach the view in
// batches a few times a second. The last 10,000 are kept, as events: a line is made only when
// it is painted, saved or copied, so a fast run costs the view next to nothing.
class TrafficLog : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kKeptLines = 10000;

    explicit TrafficLog(QWidget* parent = nullptr);

    // Empties the log for a new command.
    void begin();
    // Takes an event; safe on any thread.
    void add(TraceEvent&& event);
    // Brings every event taken so far into the view.
    void flush();

    // The lines the command gave, and those kept (the last kKeptLines).
    qint64 lineCount() const;
    QStringList keptLines();
    // "Traffic of the last command: 12,501 lines, the first 2,501 dropped"
    QString summary() const;
    // Writes the kept lines; false with the system's message when it cannot.
    bool save(const QString& path, QString* error);

    // The view follows the newest line, unless the reader has scrolled away from it.
    bool isFollowing() const { return m_following; }
    // Whether the newest line is in view whole.
    bool showsNewestLine() const;

signals:
    void summaryChanged(const QString& summary);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateScrollBars();
    int lineHeight() const;

    QTimer m_batch;
    std::deque<TraceEvent> m_kept; // the GUI's side
    bool m_following = true;

    mutable std::mutex m_mutex; // guards the two below, shared with the command's thread
    std::deque<TraceEvent> m_queue;
    qint64 m_count = 0;
};
