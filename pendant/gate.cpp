#include "gate.h"

#include "access.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>
#include <map>

// One connection, watched from its arrival until it is closed or handed to the WebSocket
// server. The HTTP server may stop listening to a connection whose request it cannot parse,
// and leave it open: the timers close that one too.
class Visitor : public QObject {
public:
    static constexpr qint64 kPageReadBytes = 16 * 1024;
    Visitor(ConnectionGate& gate, QTcpSocket* socket)
        : QObject(socket), m_gate(gate), m_socket(socket),
          m_address(LoginThrottle::keyOf(socket->peerAddress()))
    {
        m_gate.m_visitors.push_back(this);
        m_born.start();
        connect(socket, &QTcpSocket::disconnected, this, [this] { m_gone = true; });
        // Connected before the HTTP server's own: counts what it is about to read.
        connect(socket, &QTcpSocket::readyRead, this, &Visitor::onRead);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            m_unanswered = 0; // an answer went out: the next request starts afresh
            m_deadline.start(std::chrono::milliseconds(idleMs()));
        });
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
        m_deadline.start(std::chrono::milliseconds(idleMs()));
        m_life.setSingleShot(true);
        connect(&m_life, &QTimer::timeout, socket, &QTcpSocket::abort);
        m_life.start(std::chrono::milliseconds(gate.m_limits.guestLifeMs));
    }
    ~Visitor() override { std::erase(m_gate.m_visitors, this); }

    QTcpSocket* socket() const { return m_socket; }
    const QByteArray& address() const { return m_address; }
    bool isMember() const { return m_member; }
    // Still holding its place: not closed, nor on its way out.
    bool holdsPlace() const { return !m_gone; }
    qint64 age() const { return m_born.elapsed(); }
    void leave()
    {
        m_gone = true;
        m_socket->abort();
    }
    void admit()
    {
        m_member = true;
        m_life.stop();
    }
    void handedOver()
    {
        m_deadline.stop();
        m_life.stop();
        disconnect(m_socket, &QTcpSocket::readyRead, this, nullptr);
        disconnect(m_socket, &QTcpSocket::bytesWritten, this, nullptr);
        // A WebSocket reads what came in one go, and answers its pings as it reads: in bounded
        // bites, its answers stay bounded too.
        m_socket->setReadBufferSize(kPageReadBytes);
    }

private:
    qint64 idleMs() const { return m_member ? m_gate.m_limits.memberIdleMs : m_gate.m_limits.guestIdleMs; }
    void onRead()
    {
        if (m_unanswered == 0)
            m_deadline.start(std::chrono::milliseconds(m_gate.m_limits.requestMs));
        m_unanswered += m_socket->bytesAvailable();
        if (m_unanswered > ConnectionGate::kMaxRequestBytes ||
            m_socket->bytesToWrite() > ConnectionGate::kMaxUnreadAnswers)
            m_socket->abort();
    }

    ConnectionGate& m_gate;
    QTcpSocket* m_socket;
    QByteArray m_address;
    bool m_member = false;
    bool m_gone = false;
    qint64 m_unanswered = 0;
    QElapsedTimer m_born;
    QTimer m_deadline; // idle, or a request not yet whole
    QTimer m_life;     // a guest's
};

// The connections it still holds go with its QObject base, after this: their watchers, which
// reach into the gate, go first.
ConnectionGate::~ConnectionGate()
{
    while (!m_visitors.empty())
        delete m_visitors.back();
}

Visitor* ConnectionGate::find(QTcpSocket* socket) const
{
    const auto it = std::find_if(m_visitors.begin(), m_visitors.end(),
                                 [&](const Visitor* v) { return v->socket() == socket; });
    return it == m_visitors.end() ? nullptr : *it;
}

void ConnectionGate::admit(QTcpSocket* socket)
{
    if (Visitor* v = find(socket))
        v->admit();
}

void ConnectionGate::handedOver(QTcpSocket* socket)
{
    if (Visitor* v = find(socket))
        v->handedOver();
}

int ConnectionGate::guests() const
{
    return static_cast<int>(std::count_if(m_visitors.begin(), m_visitors.end(), [](const Visitor* v) {
        return v->holdsPlace() && !v->isMember();
    }));
}

int ConnectionGate::members() const
{
    return static_cast<int>(std::count_if(m_visitors.begin(), m_visitors.end(), [](const Visitor* v) {
        return v->holdsPlace() && v->isMember();
    }));
}

double ConnectionGate::arrivals(const QByteArray& address, bool arriving)
{
    const qint64 now = m_clock.elapsed();
    auto it = m_arrivals.find(address);
    if (it == m_arrivals.end()) {
        if (!arriving)
            return 0;
        if (m_arrivals.size() >= kMaxAddresses) {
            auto quietest = m_arrivals.begin();
            for (auto a = m_arrivals.begin(); a != m_arrivals.end(); ++a)
                if (a->at < quietest->at)
                    quietest = a;
            m_arrivals.erase(quietest);
        }
        it = m_arrivals.insert(address, {});
    }
    it->count *= std::exp2(-double(now - it->at) / kHalfLifeMs);
    it->at = now;
    if (arriving)
        it->count += 1;
    return it->count;
}

bool ConnectionGate::roomForGuest(const QByteArray& address)
{
    const double newcomer = arrivals(address, true);
    std::map<QByteArray, int> held;
    int guests = 0, open = 0;
    for (const Visitor* v : m_visitors) {
        if (!v->holdsPlace())
            continue;
        ++open;
        if (!v->isMember()) {
            ++held[v->address()];
            ++guests;
        }
    }
    // The guest to make way: of the address given, the oldest; of any address, one of the
    // busiest, oldest first, past its grace unless its address is busier than the newcomer's.
    auto makeWay = [&](const QByteArray* from) {
        Visitor* leaving = nullptr;
        std::tuple<double, int, qint64> worst{};
        for (Visitor* v : m_visitors) {
            if (!v->holdsPlace() || v->isMember() || (from && v->address() != *from))
                continue;
            const double busy = arrivals(v->address());
            if (!from && busy <= newcomer && v->age() < m_limits.graceMs)
                continue;
            const std::tuple<double, int, qint64> rank{from ? 0 : busy, held[v->address()], v->age()};
            if (!leaving || rank > worst) {
                leaving = v;
                worst = rank;
            }
        }
        if (!leaving)
            return false;
        leaving->leave();
        --held[leaving->address()];
        --guests;
        --open;
        return true;
    };
    if (held[address] >= kGuestsPerAddress && !makeWay(&address))
        return false;
    if (guests >= kGuests && !makeWay(nullptr))
        return false;
    return open < kMaxConnections;
}

void ConnectionGate::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (!roomForGuest(LoginThrottle::keyOf(socket->peerAddress()))) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    new Visitor(*this, socket);
    addPendingConnection(socket);
}
