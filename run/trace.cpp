#include "trace.h"

#include "canceltoken.h"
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

QString drop(QByteArrayView bytes)
{
    return QStringLiteral("drop ") + hexBytes(bytes);
}

QString tone(int frequencyHz, int durationMs)
{
    return QStringLiteral("tone %1 %2").arg(frequencyHz).arg(durationMs);
}
} // namespace Trace

QString TraceEvent::line() const
{
    QString body;
    switch (kind) {
    case Kind::Tx:
        body = Trace::tx(bytes) + QStringLiteral("  ") + describeFrame(bytes);
        break;
    case Kind::Rx:
        body = Trace::rx(bytes);
        break;
    case Kind::Drop:
        body = Trace::drop(bytes);
        break;
    case Kind::Tone:
        body = Trace::tone(frequencyHz, durationMs);
        break;
    case Kind::Note:
        body = text;
        break;
    case Kind::End:
        body = outcome ? outcome->summary() : QString();
        break;
    }
    return QString::number(static_cast<double>(nsSinceStart) / 1e6, 'f', 3) + QLatin1Char(' ') +
           body;
}

TraceRecorder::TraceRecorder(Sink sink) : m_sink(std::move(sink))
{
    m_clock.start();
}

void TraceRecorder::record(TraceEvent&& event)
{
    event.nsSinceStart = m_clock.nsecsElapsed();
    m_sink(std::move(event));
}

void TraceRecorder::frameWritten(QByteArrayView bytes)
{
    record({TraceEvent::Kind::Tx, 0, bytes.toByteArray(), 0, 0, {}, {}});
}

void TraceRecorder::replyRead(QByteArrayView bytes)
{
    record({TraceEvent::Kind::Rx, 0, bytes.toByteArray(), 0, 0, {}, {}});
}

void TraceRecorder::dropped(QByteArrayView bytes)
{
    record({TraceEvent::Kind::Drop, 0, bytes.toByteArray(), 0, 0, {}, {}});
}

void TraceRecorder::tone(int frequencyHz, int durationMs)
{
    record({TraceEvent::Kind::Tone, 0, {}, frequencyHz, durationMs, {}, {}});
}

void TraceRecorder::note(const QString& text)
{
    record({TraceEvent::Kind::Note, 0, {}, 0, 0, text, {}});
}

void TraceRecorder::noteAt(std::int64_t atNs, const QString& text)
{
    const qint64 ago = monotonicNs() - atNs;
    m_sink({TraceEvent::Kind::Note, m_clock.nsecsElapsed() - ago, {}, 0, 0, text, {}});
}

void TraceRecorder::end(const Outcome& outcome)
{
    record({TraceEvent::Kind::End, 0, {}, 0, 0, {}, std::make_shared<const Outcome>(outcome)});
}
