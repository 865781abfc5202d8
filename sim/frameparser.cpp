/*
 * Turns a byte stream into frames, one byte a call, keeping its place between calls in m_state.
 * The code byte fixes how many payload bytes follow, and a running sum is checked against the byte
 * after them. The frame is handed over at its last byte whether right or wrong, with valid telling
 * which.
 */
#include "frameparser.h"

#include "frame.h"

qint32 ReceivedFrame::coordinate(int i) const
{
    // Four preamble bytes and the code come first. Each number has its low byte first: 9C FF FF FF
    // is -100.
    const int at = 5 + 4 * i;
    const quint32 u = raw[at] | (quint32(raw[at + 1]) << 8) | (quint32(raw[at + 2]) << 16) |
                      (quint32(raw[at + 3]) << 24);
    return static_cast<qint32>(u);
}

bool FrameParser::feed(quint8 byte, ReceivedFrame& out)
{
    switch (m_state) {
    case State::Sync:
        if (byte == 0xFE) {
            ++m_preambleFe;
        } else if (byte == 0x68 && m_preambleFe >= 3) {
            m_frame = ReceivedFrame{};
            for (quint8 b : kFramePreamble)
                m_frame.raw[m_frame.size++] = b;
            m_state = State::Code;
            m_preambleFe = 0;
        } else {
            m_preambleFe = 0;
        }
        return false;
    case State::Code:
        m_frame.raw[m_frame.size++] = byte;
        m_frame.code = byte;
        m_frame.coordinateCount = coordinateCount(codeClass(byte));
        m_payloadLeft = 4 * m_frame.coordinateCount;
        // The sum starts at the code, leaving out the preamble, and wraps at 256.
        m_sum = byte;
        m_state = m_payloadLeft ? State::Payload : State::Checksum;
        return false;
    case State::Payload:
        m_frame.raw[m_frame.size++] = byte;
        m_sum = static_cast<quint8>(m_sum + byte);
        if (--m_payloadLeft == 0)
            m_state = State::Checksum;
        return false;
    case State::Checksum:
        m_frame.raw[m_frame.size++] = byte;
        m_sumOk = byte == m_sum;
        m_state = State::End;
        return false;
    case State::End:
        m_frame.raw[m_frame.size++] = byte;
        m_frame.valid = m_sumOk && byte == kFrameEnd;
        m_state = State::Sync;
        out = m_frame;
        return true;
    }
    return false;
}
