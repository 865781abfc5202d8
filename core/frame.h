#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <array>
#include <span>

// How many coordinates follow a code, in the job file and in its frame.
enum class CodeClass { TwoValue, FourValue, Skipped };

constexpr CodeClass codeClass(quint8 code)
{
    switch (code) {
    case 0: case 1: case 15: case 16: case 17: case 33:
        return CodeClass::TwoValue;
    case 2: case 3: case 18: case 19: case 34: case 35:
        return CodeClass::FourValue;
    default:
        return CodeClass::Skipped;
    }
}

constexpr int coordinateCount(CodeClass c)
{
    return c == CodeClass::TwoValue ? 2 : c == CodeClass::FourValue ? 4 : 0;
}

// Frame: FE FE FE 68, code, 0/2/4 little-endian int32 coordinates, checksum, 16.
// The checksum is the sum modulo 256 of the code and the payload bytes.
inline constexpr quint8 kFramePreamble[4] = {0xFE, 0xFE, 0xFE, 0x68};
inline constexpr quint8 kFrameEnd = 0x16;
inline constexpr int kMaxFrameSize = 23;
inline constexpr int kConsoleReplySize = 7; // one reply to a frame without coordinates
inline constexpr int kReplyBlockSize = 8;   // each of the two replies to a frame with coordinates
inline constexpr int kStatusOffset = 5;     // the one reply byte the host interprets

struct Frame {
    std::array<quint8, kMaxFrameSize> bytes{};
    int size = 0;

    const quint8* data() const { return bytes.data(); }
    QByteArrayView view() const { return {bytes.data(), size}; }
};

// coords holds 0, 2 or 4 values; anything else is a programming error.
Frame buildFrame(quint8 code, std::span<const qint32> coords);

// The reply's status byte, or -1 when the reply ended before it.
inline int replyStatus(const quint8* reply, qint64 received)
{
    return received > kStatusOffset ? reply[kStatusOffset] : -1;
}

// Upper-case hex pairs separated by single blanks: "FE FE FE 68 0C 0C 16".
QString hexBytes(QByteArrayView bytes);

// A whole frame read back: its code and coordinates.
struct DecodedFrame {
    quint8 code = 0;
    int count = 0; // coordinates: 0, 2 or 4
    qint32 coords[4] = {};
};
// False when the bytes are not exactly what buildFrame would have made of their code and
// coordinates.
bool decodeFrame(QByteArrayView frame, DecodedFrame* decoded);

// A whole frame decoded: "code 1 (100, 200)", "code 12", or "malformed".
QString describeFrame(QByteArrayView frame);
