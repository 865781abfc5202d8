#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Lines from the watchers' own threads (the pendant's, the bus's), written to standard error
// by a thread of their own: a terminal that blocks holds none of them up, nor the run. At
// most kMaxWaiting lines wait; beyond, the oldest go, and how many is said.
class NoteWriter {
public:
    NoteWriter();
    // Writes what still waits, then ends.
    ~NoteWriter();
    NoteWriter(const NoteWriter&) = delete;
    NoteWriter& operator=(const NoteWriter&) = delete;

    // A whole line, without its end; from any thread.
    void post(const QString& line);
    // Returns once what was posted before has been written.
    void flush();

    static constexpr size_t kMaxWaiting = 64;

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QString> m_lines;
    qint64 m_dropped = 0;
    qint64 m_posted = 0;
    qint64 m_written = 0;
    bool m_ending = false;
    std::thread m_thread;
};
