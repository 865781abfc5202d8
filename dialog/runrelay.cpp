/*
 * Passes the link's events on to the log's recorder and to the window's signals, slowing the
 * command when the window lags. begin() must come before the events, since it makes the recorder
 * they are written to.
 */
#include "runrelay.h"

#include <QThread>

RunRelay::RunRelay(TraceRecorder::Sink log, QObject* parent) : QObject(parent), m_sink(std::move(log)) {}

void RunRelay::begin()
{
    m_countsQueued = 0;
    m_stopAsked = false;
    m_log = std::make_unique<TraceRecorder>(m_sink);
}

void RunRelay::end(const Outcome& outcome)
{
    if (m_log)
        m_log->end(outcome);
}

void RunRelay::frameWritten(QByteArrayView bytes)
{
    m_log->frameWritten(bytes);
}

void RunRelay::replyRead(QByteArrayView bytes)
{
    m_log->replyRead(bytes);
}

void RunRelay::dropped(QByteArrayView bytes)
{
    m_log->dropped(bytes);
}

void RunRelay::tone(int frequencyHz, int durationMs)
{
    m_log->tone(frequencyHz, durationMs);
}

void RunRelay::remaining(qint64 count, qint64 total)
{
    // Every count is shown, but a fast line must not bury the window under queued events.
    while (m_countsQueued.load() > 256 && !m_stopAsked)
        QThread::usleep(200);
    // Counted before the signal goes out, so its countShown() cannot come first.
    ++m_countsQueued;
    emit countRemaining(count, total);
}
