#pragma once

#include <QtGlobal>
#include <array>

// One frame as the cutter received it.
struct ReceivedFrame {
    std::array<quint8, 23> raw{}; // from the preamble to the end byte
    int size = 0;
    quint8 code = 0;
    int coordinateCount = 0;
    bool valid = false; // checksum and end byte right

    qint32 coordinate(int i) const;
};

// Finds frames in a byte stream: syncs on FE FE FE 68 (more FE before it are allowed), takes
// the payload length from the code's class, then checks the checksum and the end byte.
// Bytes outside a frame are dropped.
class FrameParser {
public:
    // Takes one byte; returns true when it completed a frame, now in frame.
    bool feed(quint8 byte, ReceivedFrame& frame);

private:
    enum class State { Sync, Code, Payload, Checksum, End };
    State m_state = State::Sync;
    int m_preambleFe = 0;
    int m_payloadLeft = 0;
    quint8 m_sum = 0;
    bool m_sumOk = false;
    ReceivedFrame m_frame;
};
