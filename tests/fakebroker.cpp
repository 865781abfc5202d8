/*
 * Plays an MQTT 5 broker that misbehaves in one chosen way, on a loopback port of the kernel's
 * choice. start() opens the listener and a thread, which accepts one client at a time and serves
 * it until it leaves. Serving is a single loop: read bytes, cut them into packets, queue the
 * answers, add what the chosen act calls for, and write as much as the socket takes. The loops
 * poll with short timeouts so that the destructor's quit flag is soon noticed.
 */
#include "fakebroker.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// MQTT's variable length: seven bits a byte, lowest first, the top bit set when more follow. 200
// gives 72 with the top bit, then 1: C8 01. Zero still gives one byte.
QByteArray lengthOf(quint32 n)
{
    QByteArray out;
    do {
        auto b = static_cast<char>(n % 128);
        n /= 128;
        if (n > 0)
            b = static_cast<char>(b | 0x80);
        out += b;
    } while (n > 0);
    return out;
}

QByteArray packet(quint8 type, const QByteArray& body)
{
    return QByteArray(1, static_cast<char>(type)) + lengthOf(static_cast<quint32>(body.size())) + body;
}

// High byte first, as MQTT wants its integers: 300 becomes 01 2C.
QByteArray twoBytes(int n)
{
    QByteArray out(2, '\0');
    out[0] = static_cast<char>((n >> 8) & 0xFF);
    out[1] = static_cast<char>(n & 0xFF);
    return out;
}

QByteArray publish(const QByteArray& topic, const QByteArray& payload, int qos, int id)
{
    QByteArray body = twoBytes(static_cast<int>(topic.size())) + topic;
    // A packet id exists only above QoS 0; sent at QoS 0, it would be read as properties and
    // payload.
    if (qos > 0)
        body += twoBytes(id);
    body += '\0'; // no properties
    return packet(static_cast<quint8>(0x30 | (qos << 1)), body + payload);
}
} // namespace

FakeBroker::FakeBroker(Act act, QByteArray station)
    : m_act(act), m_stopTopic("kerfline/" + station + "/stop")
{
}

FakeBroker::~FakeBroker()
{
    // The thread polls the listener, so it is joined before the descriptor is closed.
    m_quit = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

bool FakeBroker::start(QString* error)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // A broker that never reads fills its window soon: what the client sends it then waits
    // on the client's side.
    const int small = 4096;
    // Set before listen(), since an accepted socket takes its buffer size from the listener.
    if (m_listener >= 0 && m_act == Act::QosFloodUnread)
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_listener, 8) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
    return true;
}

void FakeBroker::run()
{
    while (!m_quit) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        // Non-blocking, so that a client that does not read cannot hold the thread in send() and
        // keep the destructor waiting.
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            continue;
        ++m_connections;
        serve(client);
        ::close(client);
    }
}

void FakeBroker::serve(int client)
{
    QByteArray in, out;
    bool accepted = false, reading = true, hugeSent = false;
    qint64 hugeLeft = 200ll << 20;
    int nextId = 1;
    auto lastStop = std::chrono::steady_clock::now();
    auto acceptedAt = lastStop;
    bool broken = false;
    // Writes what it can now; false when the client is gone.
    const auto flush = [&] {
        while (!out.isEmpty()) {
            const ssize_t n = ::send(client, out.constData(), static_cast<size_t>(out.size()), MSG_NOSIGNAL);
            // A full socket is no failure: the rest stays in out for the next round. MSG_NOSIGNAL
            // above turns a write to a closed connection into an error instead of a SIGPIPE.
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            m_sent += n;
            out.remove(0, n);
        }
        return true;
    };
    while (!m_quit) {
        pollfd p{client, static_cast<short>((reading ? POLLIN : 0) | POLLOUT), 0};
        if (::poll(&p, 1, 10) < 0)
            return;
        // poll() reports these unasked, so a reset connection is noticed even while reading is
        // off.
        if (p.revents & (POLLERR | POLLHUP))
            return;
        if (reading && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return;
            if (n > 0)
                in.append(buf, n);
        }
        // Each whole packet the client sent.
        for (;;) {
            if (in.size() < 2)
                break;
            quint32 length = 0, multiplier = 1;
            int at = 1;
            bool whole = false;
            // The length takes at most four bytes, at positions 1 to 4. C8 01 reads as 72 + 1 *
            // 128 = 200.
            while (at < in.size() && at <= 4) {
                const auto b = static_cast<quint8>(in[at++]);
                length += (b & 0x7Fu) * multiplier;
                multiplier *= 128;
                if (!(b & 0x80u)) {
                    whole = true;
                    break;
                }
            }
            // An incomplete packet stays in the buffer until a later read brings the rest.
            if (!whole || in.size() < at + static_cast<qsizetype>(length))
                break;
            const auto type = static_cast<quint8>(in[0]);
            const QByteArray body = in.mid(at, length);
            in.remove(0, at + static_cast<qsizetype>(length));
            // The low four bits are flags: a SUBSCRIBE arrives as 0x82, a QoS 1 PUBLISH as 0x32.
            switch (type & 0xF0) {
            case 0x10: // CONNECT
                // Flags, reason and property length, all zero: accepted. The size is given because
                // the text would otherwise end at its first zero byte.
                out += packet(0x20, QByteArray("\0\0\0", 3));
                accepted = true;
                acceptedAt = std::chrono::steady_clock::now();
                if (m_act == Act::QosFloodUnread)
                    reading = false;
                break;
            case 0x30: // PUBLISH
                if ((type >> 1) & 3) {
                    // The id follows the two length bytes and the topic: with a topic of 15 bytes
                    // it is at offset 17.
                    const int topicLength = (static_cast<quint8>(body[0]) << 8) | static_cast<quint8>(body[1]);
                    const QByteArray id = body.mid(2 + topicLength, 2);
                    const char reason = m_act == Act::PubackRefused ? char(0x87) : char(0);
                    out += packet(0x40, id + reason);
                }
                break;
            case 0x80: { // SUBSCRIBE
                const char reason = m_act == Act::SubackRefused ? char(0x87) : char(0);
                // Echoes the packet id, then no properties and a single reason code, which answers
                // a SUBSCRIBE for one topic.
                out += packet(0x90, body.left(2) + QByteArray(1, '\0') + reason);
                break;
            }
            case 0xC0: // PINGREQ
                out += packet(0xD0, {});
                break;
            case 0xE0: // DISCONNECT
                flush();
                return;
            default:
                break;
            }
        }
        // The acts below wait for the CONNECT, so the client meets them on a connection it
        // believes is good.
        if (accepted) {
            const auto now = std::chrono::steady_clock::now();
            switch (m_act) {
            case Act::StopUnasked:
            case Act::StopElsewhere:
                if (now - lastStop > std::chrono::milliseconds(50)) {
                    lastStop = now;
                    out += publish(m_act == Act::StopUnasked ? m_stopTopic : QByteArray("some/other/topic"), "stop", 0, 0);
                }
                break;
            case Act::HugeHeader:
                if (!hugeSent) {
                    // Announces a PUBLISH of 268,435,455 bytes. hugeLeft allows 209,715,200, so
                    // the packet never completes.
                    out += QByteArray("\x30\xFF\xFF\xFF\x7F", 5);
                    hugeSent = true;
                }
                // Refilled only when less than 64 KiB waits, which keeps this side's memory small
                // however slowly the client reads.
                if (out.size() < 65536 && hugeLeft > 0) {
                    out += QByteArray(65536, 'x');
                    hugeLeft -= 65536;
                }
                break;
            case Act::BrokenAfterAccept:
                // A moment after, as a link that seemed to hold.
                if (!broken && now - acceptedAt > std::chrono::milliseconds(200)) {
                    out += QByteArray("\0\0", 2); // a packet of no type
                    broken = true;
                }
                break;
            case Act::QosFloodUnread:
                // Ids run up to 65535 and then go back to 1, because 0 is not a valid packet id.
                // Each message calls for an acknowledgement that is never read here.
                while (out.size() < 65536)
                    out += publish(m_stopTopic, "junk", 1, nextId = nextId % 65535 + 1);
                break;
            // The acts that refuse have done their part in the packet switch above.
            default:
                break;
            }
        }
        if (!flush())
            return;
    }
}
