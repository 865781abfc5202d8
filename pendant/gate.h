#pragma once

#include "pendantlimits.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <vector>

class QTcpSocket;
class Visitor;

// Takes the pendant's connections, with budgets a peer cannot talk its way past. A connection
// is a guest until a request on it shows a session (the cookie and the page's token): guests
// have few places (kGuestsPerAddress from one address, kGuests in all) and a short life
// whatever they do. When they are full a newcomer still gets in: a guest of the address that
// has been connecting the most makes way, so a crowd that reconnects as fast as it is closed
// pushes out its own, never the operator's device, which connects a few times a minute. A
// guest of an address no busier than the newcomer's makes way only once past its grace, so
// that its request is read first. A connection that showed a session is a member: it keeps its
// place while it is used, and no crowd of guests can take it. Every connection has so many
// bytes a request and so long to send one; one whose peer does not take its answers is closed.
class ConnectionGate : public QTcpServer {
    Q_OBJECT
public:
    ConnectionGate(const PendantLimits& limits, QObject* parent) : QTcpServer(parent), m_limits(limits)
    {
        m_clock.start();
    }
    ~ConnectionGate() override;

    static constexpr int kMaxConnections = 256;
    static constexpr int kGuests = 64;
    static constexpr int kGuestsPerAddress = 8;
    static constexpr int kHalfLifeMs = 10000; // of an address's count of connections made
    static constexpr int kMaxAddresses = 4096; // counted at once; beyond, the quietest go
    static constexpr qint64 kMaxRequestBytes = 64 * 1024;
    static constexpr qint64 kMaxUnreadAnswers = 1024 * 1024;

    // A request on this connection showed a session.
    void admit(QTcpSocket* socket);
    // The connection is a WebSocket's now, which keeps limits of its own.
    void handedOver(QTcpSocket* socket);
    int guests() const;
    int members() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class Visitor;
    Visitor* find(QTcpSocket* socket) const;
    // Makes room for one more guest from this address; false when there is none to make.
    bool roomForGuest(const QByteArray& address);
    // How many connections the address has made lately, each counting less as it ages; this
    // one counted too when arriving.
    double arrivals(const QByteArray& address, bool arriving = false);
    struct Arrivals {
        double count = 0;
        qint64 at = 0; // m_clock's time of the last
    };
    QHash<QByteArray, Arrivals> m_arrivals;
    QElapsedTimer m_clock;
    PendantLimits m_limits;
    std::vector<Visitor*> m_visitors; // one a connection open
};
