#include "gate.h"

#include "access.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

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
        if (gate.m_readLines)
            connect(socket, &QTcpSocket::readyRead, this, &Visitor::scan);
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

    // What the requests' lines say, read ahead of the server (see readRequestLines()).
    void scan()
    {
        const qint64 available = m_socket->bytesAvailable();
        if (available <= m_leftover)
            return;
        for (const char c : m_socket->peek(available).mid(m_leftover)) {
            if (c != '\n') {
                if (m_line.size() < kMaxLine)
                    m_line += c;
                continue;
            }
            requestLine(m_line.trimmed());
            m_line.clear();
        }
        m_leftover = available;
    }
    // The server has read what it will of this: what it left is seen already.
    void serverRead() { m_leftover = m_socket->bytesAvailable(); }
    bool namedAnotherHost() const { return m_namedAnotherHost; }
    bool speaksHttp10() const { return m_http10; }

    QTcpSocket* socket() const { return m_socket; }
    const QByteArray& address() const { return m_address; }
    const QByteArray& session() const { return m_session; }
    bool isMember() const { return m_member; }
    bool isPage() const { return m_page; }
    // Still holding its place: not closed, nor on its way out.
    bool holdsPlace() const { return !m_gone; }
    qint64 age() const { return m_born.elapsed(); }
    void leave()
    {
        m_gone = true;
        m_socket->abort();
    }
    void admit(const QByteArray& session)
    {
        m_member = true;
        m_session = session;
        m_life.stop();
    }
    void handedOver()
    {
        m_page = true;
        m_deadline.stop();
        m_life.stop();
        disconnect(m_socket, &QTcpSocket::readyRead, this, nullptr);
        disconnect(m_socket, &QTcpSocket::bytesWritten, this, nullptr);
        m_line.clear();
        // A WebSocket reads what came in one go, and answers its pings as it reads: in bounded
        // bites, its answers stay bounded too.
        m_socket->setReadBufferSize(kPageReadBytes);
    }

private:
    static constexpr qsizetype kMaxLine = 8 * 1024;
    // "METHOD TARGET HTTP/x.y", and nothing else, is a request's line.
    void requestLine(const QByteArray& line)
    {
        static const QRegularExpression shape(QStringLiteral("^[A-Z]+ (\\S+) HTTP/(\\d\\.\\d)$"));
        static const QRegularExpression absolute(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*)"));
        const QRegularExpressionMatch m = shape.match(QString::fromLatin1(line));
        if (!m.hasMatch())
            return;
        m_http10 = m.captured(2) == QLatin1String("1.0");
        const QRegularExpressionMatch target = absolute.match(m.captured(1));
        if (target.hasMatch() && !m_gate.m_names.allows(target.captured(1).toLatin1()))
            m_namedAnotherHost = true;
    }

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
    QByteArray m_session; // a member's
    bool m_member = false;
    bool m_page = false;
    bool m_gone = false;
    qint64 m_unanswered = 0;
    qint64 m_leftover = 0; // bytes the server left unread, seen already
    QByteArray m_line;     // the line being read
    bool m_namedAnotherHost = false;
    bool m_http10 = false;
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

void ConnectionGate::readRequestLines(const HostNames& names)
{
    m_names = names;
    m_readLines = true;
    // Connected after the HTTP server's own: each new connection's reads are then followed
    // before the server's (Visitor::scan) and after them (Visitor::serverRead).
    connect(this, &QTcpServer::newConnection, this, [this] {
        for (QTcpSocket* socket : std::exchange(m_unfollowed, {}))
            if (Visitor* v = find(socket))
                connect(socket, &QTcpSocket::readyRead, v, &Visitor::serverRead);
    });
}

bool ConnectionGate::namedAnotherHost(QTcpSocket* socket) const
{
    const Visitor* v = find(socket);
    return v && v->namedAnotherHost();
}

bool ConnectionGate::speaksHttp10(QTcpSocket* socket) const
{
    const Visitor* v = find(socket);
    return v && v->speaksHttp10();
}

Visitor* ConnectionGate::find(QTcpSocket* socket) const
{
    const auto it = std::find_if(m_visitors.begin(), m_visitors.end(),
                                 [&](const Visitor* v) { return v->socket() == socket; });
    return it == m_visitors.end() ? nullptr : *it;
}

void ConnectionGate::admit(QTcpSocket* socket, const QByteArray& session)
{
    Visitor* v = find(socket);
    if (!v || (v->isMember() && v->session() == session))
        return;
    v->admit(session);
    const auto held = std::count_if(m_visitors.begin(), m_visitors.end(), [&](const Visitor* o) {
        return o->holdsPlace() && o->isMember() && o->session() == session;
    });
    if (held > kPerSession)
        memberMakesWay(&session, v);
}

void ConnectionGate::endSession(const QByteArray& session, QTcpSocket* except)
{
    std::vector<Visitor*> ending;
    for (Visitor* v : m_visitors)
        if (v->holdsPlace() && v->isMember() && v->session() == session && v->socket() != except)
            ending.push_back(v);
    for (Visitor* v : ending)
        v->leave();
}

bool ConnectionGate::memberMakesWay(const QByteArray* session, const Visitor* keep)
{
    std::map<QByteArray, int> held;
    for (const Visitor* v : m_visitors)
        if (v->holdsPlace() && v->isMember())
            ++held[v->session()];
    Visitor* leaving = nullptr;
    std::tuple<int, bool, qint64> worst{};
    for (Visitor* v : m_visitors) {
        if (v == keep || !v->holdsPlace() || !v->isMember() || (session && v->session() != *session))
            continue;
        const std::tuple<int, bool, qint64> rank{held[v->session()], !v->isPage(), v->age()};
        if (!leaving || rank > worst) {
            leaving = v;
            worst = rank;
        }
    }
    if (!leaving)
        return false;
    leaving->leave();
    return true;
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
    const qint64 now = m_now();
    auto it = m_arrivals.find(address);
    if (it == m_arrivals.end()) {
        if (!arriving)
            return 0;
        if (m_arrivals.size() >= qsizetype(m_limits.countedAddresses)) {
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
    return open < kMaxConnections || memberMakesWay(nullptr);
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
    if (m_readLines)
        m_unfollowed.push_back(socket);
    addPendingConnection(socket);
}
