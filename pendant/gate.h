#pragma once

#include "access.h"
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
// Members are counted by session: a session holds kPerSession connections at most, its pages
// among them, and when it wants more its own oldest make way, so that one signed-in device can
// never take the places of another. When every place is taken, a member of the session that
// holds the most makes way for a newcomer.
class ConnectionGate : public QTcpServer {
    Q_OBJECT
public:
    ConnectionGate(const PendantLimits& limits, QObject* parent) : QTcpServer(parent), m_limits(limits) {}
    ~ConnectionGate() override;
    // The clock the addresses' counts read: steady time unless the tests set their own.
    void setClock(MsClock clock) { m_now = std::move(clock); }

    static constexpr int kMaxConnections = 256;
    static constexpr int kGuests = 64;
    static constexpr int kGuestsPerAddress = 8;
    static constexpr int kHalfLifeMs = 10000; // of an address's count of connections made
    static constexpr int kPerSession = 8;
    static constexpr qint64 kMaxRequestBytes = 64 * 1024;
    static constexpr qint64 kMaxUnreadAnswers = 1024 * 1024;

    // Reads the requests' own lines too, as they come, for what Qt's server does not tell: a
    // target in absolute form and the HTTP version. Called once the HTTP server has been bound
    // to the gate, so that what it reads is seen before and after. names: the pendant's own.
    void readRequestLines(const HostNames& names);
    // A request on the connection named another host in its target ("GET http://elsewhere/"),
    // which a proxy in front would take for that host's: nothing on it is answered but a refusal.
    bool namedAnotherHost(QTcpSocket* socket) const;
    // The connection speaks HTTP/1.0: it closes after each answer unless kept alive.
    bool speaksHttp10(QTcpSocket* socket) const;

    // A request on this connection showed this session.
    void admit(QTcpSocket* socket, const QByteArray& session);
    // The session has ended: its connections are closed, but for the one given (whose answer
    // is still to go out).
    void endSession(const QByteArray& session, QTcpSocket* except = nullptr);
    // The connection is a WebSocket's now, which keeps limits of its own.
    void handedOver(QTcpSocket* socket);
    int guests() const;
    int members() const;
    // How many connections the address has made lately, each counting less as it ages; this
    // one counted too when arriving. Of countedAddresses addresses at most: beyond, the one
    // that arrived least lately is forgotten.
    double arrivals(const QByteArray& address, bool arriving = false);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class Visitor;
    Visitor* find(QTcpSocket* socket) const;
    // Makes room for one more guest from this address; false when there is none to make.
    bool roomForGuest(const QByteArray& address);
    // Closes the member that should make way: of the session given, or of the session holding
    // the most connections; pages last, then the oldest. False when there is none.
    bool memberMakesWay(const QByteArray* session, const Visitor* keep = nullptr);
    struct Arrivals {
        double count = 0;
        qint64 at = 0; // m_now's time of the last
    };
    QHash<QByteArray, Arrivals> m_arrivals;
    HostNames m_names;
    bool m_readLines = false;
    std::vector<QTcpSocket*> m_unfollowed; // arrived, lines not followed yet
    MsClock m_now = steadyMs();
    PendantLimits m_limits;
    std::vector<Visitor*> m_visitors; // one a connection open
};
