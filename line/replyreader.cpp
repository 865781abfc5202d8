/*
 * Reads replies through the line, choosing before each read whether to take the next byte or look
 * for the preamble, by whether the last reply came whole.
 */
#include "replyreader.h"

#include "frame.h"

qint64 ReplyReader::read(quint8* reply, qint64 n)
{
    if (m_inStep) {
        const qint64 got = m_line.read(reply, n);
        // A short reply clears the flag, so the next call looks for the preamble again.
        m_inStep = got == n;
        return got;
    }
    QByteArray dropped;
    const qint64 got = m_line.readFrom(reply, n, {kFramePreamble, sizeof kFramePreamble}, &dropped);
    if (!dropped.isEmpty())
        m_events.dropped(dropped);
    m_inStep = got == n;
    return got;
}
