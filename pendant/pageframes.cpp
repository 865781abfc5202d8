/*
 * Reads a WebSocket peer's frames from bytes that may be cut anywhere, and turns pings, closes and
 * faults into events; the content of data frames is skipped. feed() gathers a header byte by byte
 * until header() accepts it, then counts off the payload; m_payloadLeft below zero means that no
 * frame's payload is being read. A close or a fault sets m_ended, after which further bytes are
 * ignored.
 */
#include "pageframes.h"

#include <QtEndian>
#include <algorithm>

namespace {
constexpr quint16 kProtocolError = 1002;
constexpr quint16 kTooBig = 1009;
constexpr quint8 kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;
} // namespace

std::vector<PageFrames::Event> PageFrames::feed(QByteArrayView bytes)
{
    std::vector<Event> events;
    qsizetype at = 0;
    while (!m_ended && at < bytes.size()) {
        if (m_payloadLeft < 0) {
            m_header += bytes[at++];
            if (!header(events))
                continue;
        }
        const qint64 take = std::min<qint64>(m_payloadLeft, bytes.size() - at);
        // The key byte goes by the offset in the payload, which carries over between calls: byte 5
        // uses m_mask[1], wherever the chunks were cut.
        if (m_opcode >= kClose)
            for (qint64 i = 0; i < take; ++i, ++m_payloadAt)
                m_payload += char(quint8(bytes[at + i]) ^ m_mask[m_payloadAt % 4]);
        at += take;
        m_payloadLeft -= take;
        if (m_payloadLeft > 0)
            continue;
        if (m_opcode == kPing) {
            events.push_back({Event::Kind::Ping, m_payload, 0});
        } else if (m_opcode == kClose) {
            const quint16 code = m_payload.size() >= 2 ? qFromBigEndian<quint16>(m_payload.constData()) : 1000;
            events.push_back({Event::Kind::Close, {}, code});
            m_ended = true;
        }
        m_header.clear();
        m_payload.clear();
        m_payloadLeft = -1;
    }
    return events;
}

bool PageFrames::header(std::vector<Event>& events)
{
    auto fault = [&](quint16 code) {
        events.push_back({Event::Kind::Fault, {}, code});
        m_ended = true;
        return false;
    };
    if (m_header.size() < 2)
        return false;
    const auto first = quint8(m_header[0]), second = quint8(m_header[1]);
    const quint8 opcode = first & 0x0F;
    const int lengthBytes = (second & 0x7F) == 126 ? 2 : (second & 0x7F) == 127 ? 8 : 0;
    // True once a frame, as the header grows by single bytes: a bad frame is refused before its
    // length and mask are awaited.
    if (m_header.size() == 2) {
        if (!(second & 0x80) || (first & 0x70)) // unmasked, or reserved bits
            return fault(kProtocolError);
        const bool control = opcode >= kClose;
        if (!(opcode <= kBinary || opcode == kClose || opcode == kPing || opcode == kPong) ||
            (control && (!(first & 0x80) || lengthBytes)))
            return fault(kProtocolError);
    }
    if (m_header.size() < 2 + lengthBytes + 4)
        return false;
    qint64 length = second & 0x7F;
    if (lengthBytes == 2)
        length = qFromBigEndian<quint16>(m_header.constData() + 2);
    else if (lengthBytes == 8)
        length = qint64(qFromBigEndian<quint64>(m_header.constData() + 2) & 0x7FFFFFFFFFFFFFFFull);
    if (length > kMaxFrame)
        return fault(kTooBig);
    std::copy_n(m_header.constData() + 2 + lengthBytes, 4, reinterpret_cast<char*>(m_mask));
    m_opcode = opcode;
    // Zero for an empty frame, which feed() then finishes in the same pass, without waiting for
    // another byte.
    m_payloadLeft = length;
    m_payloadAt = 0;
    return true;
}

// The mask bit stays clear, as a server's frames require. A pong begins with 0x8A; a payload of
// 200 bytes is cut to 125, the most a control frame may carry.
QByteArray PageFrames::controlFrame(quint8 opcode, QByteArrayView payload)
{
    QByteArray frame;
    frame += char(0x80 | opcode);
    frame += char(std::min<qsizetype>(payload.size(), 125));
    frame += payload.first(std::min<qsizetype>(payload.size(), 125)).toByteArray();
    return frame;
}
