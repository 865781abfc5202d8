/*
 * Queues lines under one mutex and hands them to a single thread, which lets go of the mutex while
 * it writes. At the limit post() drops the oldest line and counts it as written too, so flush()
 * does not wait for a line that is gone. The destructor lets the queue drain before it joins.
 */
#include "clinotes.h"

#include "clitext.h"

#include <cstdio>
#include <utility>

// m_thread is declared last, so the mutex, the queue and the counters exist before loop() runs.
NoteWriter::NoteWriter() : m_thread([this] { loop(); }) {}

NoteWriter::~NoteWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void NoteWriter::post(const QString& line)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_posted;
        if (m_lines.size() >= kMaxWaiting) {
            m_lines.pop_front();
            ++m_dropped;
            ++m_written; // counted as gone
        }
        m_lines.push_back(line);
    }
    m_changed.notify_all();
}

void NoteWriter::flush()
{
    std::unique_lock lock(m_mutex);
    const qint64 upTo = m_posted;
    m_changed.wait(lock, [&] { return m_written >= upTo; });
}

void NoteWriter::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_ending || !m_lines.empty(); });
        if (m_lines.empty())
            return;
        QString line = std::move(m_lines.front());
        m_lines.pop_front();
        const qint64 dropped = std::exchange(m_dropped, 0);
        lock.unlock();
        if (dropped)
            say(stderr, QStringLiteral("kerfline-cli: (%1 earlier lines not written: the terminal "
                                       "did not take them)\n").arg(dropped));
        say(stderr, QStringLiteral("kerfline-cli: %1\n").arg(line));
        lock.lock();
        ++m_written;
        m_changed.notify_all();
    }
}
