/*
 * Formats frames, replies, tones and notes as text and hands each line to a sink. The functions in
 * Trace build only the body; the TraceLog methods pass it through line, which puts the
 * milliseconds since the log was made in front.
 */
#include "trace.h"

#include "frame.h"

namespace Trace {
QString tx(QByteArrayView frame)
{
    return QStringLiteral("tx ") + hexBytes(frame);
}

QString rx(QByteArrayView reply)
{
    return reply.isEmpty() ? QStringLiteral("rx") : QStringLiteral("rx ") + hexBytes(reply);
}

QString tone(int frequencyHz, int durationMs)
{
    return QStringLiteral("tone %1 %2").arg(frequencyHz).arg(durationMs);
}
} // namespace Trace

TraceLog::TraceLog(Sink sink) : m_sink(std::move(sink))
{
    m_clock.start();
}

void TraceLog::line(const QString& body)
{
    // Dividing as a double keeps the fraction: 1234567 ns is printed as 1.235.
    const double ms = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
    m_sink(QString::number(ms, 'f', 3) + QLatin1Char(' ') + body);
}

void TraceLog::frameWritten(QByteArrayView bytes)
{
    line(Trace::tx(bytes) + QStringLiteral("  ") + describeFrame(bytes));
}

void TraceLog::replyRead(QByteArrayView bytes)
{
    line(Trace::rx(bytes));
}

void TraceLog::tone(int frequencyHz, int durationMs)
{
    line(Trace::tone(frequencyHz, durationMs));
}

void TraceLog::note(const QString& text)
{
    line(text);
}
