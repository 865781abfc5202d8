#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>

// Telnet as RFC 2217 needs it, on the client's side. Data goes both ways with 0xFF doubled.
// Options the server offers or asks for are answered: binary transmission, suppress go-ahead
// and the COM port option are taken, anything else (echo first) refused. The COM port
// option's replies are kept by command, as the value the server reports.
class TelnetClient {
public:
    static constexpr quint8 kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                            kSb = 250, kSe = 240;
    static constexpr quint8 kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;
    // COM port option commands from client to server; the server answers each with +100.
    static constexpr quint8 kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4;

    // Data as it goes on the wire: every 0xFF doubled.
    static QByteArray escape(QByteArrayView data);
    // What a client says first: binary both ways, and that it will use the COM port option.
    QByteArray greeting();
    // A COM port option command with its value (4 bytes for the baud rate, 1 for the rest).
    static QByteArray comPortCommand(quint8 command, quint32 value);

    // Takes bytes from the server: data bytes are appended to data, what must be said back to
    // answer. False, with error() saying why, when the server breaks the protocol: a
    // subnegotiation longer than any COM port option reply (kMaxSubnegotiation), or a reply
    // whose value is not of its command's length. Nothing more is taken after that.
    bool feed(QByteArrayView in, QByteArray& data, QByteArray& answer);
    QString error() const { return m_error; }

    // Option, command and the longest value a COM port option reply can carry (a signature
    // text aside, which is never asked for), with room to spare.
    static constexpr qsizetype kMaxSubnegotiation = 64;

    // The server agreed to the COM port option, or refused it.
    bool comPortAgreed() const { return m_comPort == Agreed; }
    bool comPortRefused() const { return m_comPort == Refused; }
    // The value the server reported for a command (its reply, command + 100); -1 until it came.
    qint64 reported(quint8 command) const { return m_reported[command]; }

private:
    void negotiate(quint8 verb, quint8 option, QByteArray& answer);
    bool subnegotiation();

    enum class State { Data, Iac, Verb, Sub, SubIac } m_state = State::Data;
    quint8 m_verb = 0;
    QByteArray m_sub;
    QString m_error;
    std::array<bool, 256> m_saidWill{}, m_saidWont{}, m_saidDo{}, m_saidDont{};
    enum { Asked, Agreed, Refused } m_comPort = Asked;
    std::array<qint64, 256> m_reported = [] {
        std::array<qint64, 256> a{};
        a.fill(-1);
        return a;
    }();
};
