#pragma once

#include "seriallink.h"
#include "telnet.h"

#include <QByteArray>
#include <memory>

class QTcpSocket;

// A serial device server on the network, as a port: socket://HOST:PORT passes bytes as they
// are (the line's settings are the server's); rfc2217://HOST:PORT speaks telnet with the COM
// port option and sets 9600 baud, 8 data bits, no parity and one stop bit on every open. The
// time-outs, the stop requests and the whole frames are those of a local port; a connection
// that drops is a failed line. The socket is made on open and destroyed on close, so it always
// belongs to the thread running the command.
class NetworkLink : public Port {
public:
    NetworkLink();
    ~NetworkLink() override;

    // Connecting may take timeouts.connectMs; so may the COM port settings of RFC 2217.
    void open(const PortTarget& target, const LinkTimeouts& timeouts = {},
              const CancelToken* cancel = nullptr, LinkEvents* events = nullptr) override;
    void close() override;
    bool isOpen() const override { return m_socket != nullptr; }

    void write(QByteArrayView bytes) override;
    qint64 readFrom(quint8* buffer, qint64 n, QByteArrayView start, QByteArray* dropped) override;
    void discardInput() override;

    // Data bytes kept unread at most; older ones are dropped.
    static constexpr qsizetype kMaxPending = 4096;
    // How long a raw connection is given to say what it says on connecting, which is dropped.
    static constexpr qint64 kSettleMs = 100;

private:
    void settle();
    void connectToServer();
    void setUpComPort();
    // Takes what the server sent into m_data; false when the connection is gone.
    bool takeIncoming();
    [[noreturn]] void refuse(const QString& reason);

    std::unique_ptr<QTcpSocket> m_socket;
    bool m_telnet = false;
    TelnetClient m_telnetClient;
    QByteArray m_data; // data bytes received and not read yet
    bool m_settingUp = false;       // a protocol error now is a port that will not open
    bool m_beforeFirstFrame = true; // nothing written since open
};
