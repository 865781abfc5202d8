#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <vector>

// The frames a page sends over its WebSocket, read as RFC 6455 says a server must read them.
// Qt's WebSocket takes a client's frames unmasked too, and a server must close on those
// (1002), so the pendant reads what its pages send itself: pages send nothing but pings,
// pongs and the close, and every data frame is passed over unread.
class PageFrames {
public:
    struct Event {
        enum class Kind { Ping, Close, Fault };
        Kind kind = Kind::Ping;
        QByteArray payload; // a ping's, for its pong
        quint16 code = 0;   // a close's code, or the code to close with on a fault
    };

    // Frames larger than this close the socket (1009): a page's never are.
    static constexpr qint64 kMaxFrame = 1024;

    // Takes what came; returns what it held, in order. After a Fault or a Close nothing more
    // is read.
    std::vector<Event> feed(QByteArrayView bytes);

    // A frame as the server sends it: final, unmasked, of a control opcode (a pong, 0xA).
    static QByteArray controlFrame(quint8 opcode, QByteArrayView payload);

private:
    bool header(std::vector<Event>& events);

    QByteArray m_header;      // the header read so far
    qint64 m_payloadLeft = -1; // of the frame whose header was read; -1 while none
    quint8 m_opcode = 0;
    quint8 m_mask[4] = {};
    QByteArray m_payload; // a control frame's, unmasked as it comes
    qint64 m_payloadAt = 0;
    bool m_ended = false;
};
