/*
 * Relays bytes between the broker's socket and the library through a local socket pair, checking
 * the size of each packet from the broker on the way. After install(), the caller runs pump()
 * before each library loop. It reads the broker into m_down once look() has passed the bytes,
 * hands them to the library, collects the library's bytes in m_up and sends those out. look()
 * keeps its place in m_part between calls, so a packet may arrive in pieces. On Windows there is
 * no relay and each call reports that.
 */
#include "linkguard.h"

#include "messages.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

LinkGuard::~LinkGuard()
{
    close();
}

#ifdef Q_OS_WIN
// Windows' sockets cannot be taken over under the library: there the library is built to
// refuse packets over the size asked for itself.
bool LinkGuard::available()
{
    return false;
}
bool LinkGuard::install(int, quint32)
{
    return false;
}
bool LinkGuard::pump(int, QString*)
{
    return false;
}
void LinkGuard::close() {}
#else
namespace {
bool nonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// fd under the number target, closed on exec as the rest.
bool takeNumber(int fd, int target)
{
#ifdef Q_OS_LINUX
    return ::dup3(fd, target, O_CLOEXEC) >= 0;
#else
    return ::dup2(fd, target) >= 0 && ::fcntl(target, F_SETFD, FD_CLOEXEC) == 0;
#endif
}

bool wouldBlock()
{
    // An interrupted call counts as nothing ready: the bytes stay buffered and the next pump()
    // tries again.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
} // namespace

bool LinkGuard::available()
{
    return true;
}

bool LinkGuard::install(int librarySocket, quint32 maxPacket)
{
    // Must run before the library reads anything from this socket, since look() takes the first
    // byte it sees for a packet's type.
    close();
    if (librarySocket < 0)
        return false;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    // Duplicated before the takeover, which closes what the number named; without this second
    // descriptor the broker's connection would end there. The takeover itself is tried last, so a
    // failure before it leaves the library's socket untouched.
    const int net = ::fcntl(librarySocket, F_DUPFD_CLOEXEC, 0);
    // The library's number now names its end of the pair; the broker's socket lives on under
    // a number of ours.
    if (net < 0 || !nonBlocking(pair[0]) || !nonBlocking(pair[1]) || !takeNumber(pair[0], librarySocket)) {
        if (net >= 0)
            ::close(net);
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    ::close(pair[0]);
    m_net = net;
    m_inner = pair[1];
    m_library = librarySocket;
    m_maxPacket = maxPacket;
    m_down.clear();
    m_up.clear();
    m_part = Part::Type;
    m_netGone = m_libraryTold = false;
    m_netError.clear();
    return true;
}

void LinkGuard::close()
{
    if (m_net >= 0)
        ::close(m_net);
    if (m_inner >= 0)
        ::close(m_inner);
    // m_library is forgotten but not closed, as the library owns that number. m_netError stays
    // readable until the next install().
    m_net = m_inner = m_library = -1;
    m_down.clear();
    m_up.clear();
}

bool LinkGuard::pump(int timeoutMs, QString* reason)
{
    if (!installed())
        return false;
    pollfd fds[3] = {};
    // poll() skips a negative descriptor, so a dead link does not wake it again and again.
    fds[0].fd = m_netGone ? -1 : m_net;
    fds[0].events = static_cast<short>((m_down.size() < kBuffer ? POLLIN : 0) | (m_up.isEmpty() ? 0 : POLLOUT));
    fds[1].fd = m_inner;
    fds[1].events = static_cast<short>((m_up.size() < kBuffer ? POLLIN : 0) | (m_down.isEmpty() ? 0 : POLLOUT));
    // What the library has not read yet ends the wait too: it is the library's turn.
    fds[2].fd = m_library;
    fds[2].events = POLLIN;
    if (::poll(fds, 3, timeoutMs) < 0 && errno != EINTR) {
        *reason = OperatorText::systemReason(errno);
        return false;
    }
    if (!m_netGone && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !fromNet(reason))
        return false;
    // Runs after the read, so fresh bytes reach the library in the same call. A broker that has
    // gone still gives true here: the library finds out from its own end.
    toLibrary();
    fromLibrary();
    toNet();
    return true;
}

void LinkGuard::netGone(const QString& why)
{
    m_netGone = true;
    if (m_netError.isEmpty())
        m_netError = why;
    // These bytes can no longer be sent, while m_down is kept for the library to finish.
    m_up.clear();
}

bool LinkGuard::fromNet(QString* reason)
{
    char buf[4096];
    while (m_down.size() < kBuffer) {
        // With 16000 bytes waiting, at most 384 more are read.
        const qsizetype want = std::min<qsizetype>(sizeof buf, kBuffer - m_down.size());
        const ssize_t n = ::recv(m_net, buf, static_cast<size_t>(want), 0);
        if (n > 0) {
            // Looked at before being appended, so no body byte of an oversized packet reaches the
            // library.
            if (!look(buf, n, reason))
                return false;
            m_down.append(buf, n);
            continue;
        }
        if (n < 0 && wouldBlock())
            return true;
        netGone(n == 0 ? QStringLiteral("the broker closed the connection") : OperatorText::systemReason(errno));
        return true;
    }
    return true;
}

void LinkGuard::toLibrary()
{
    while (!m_down.isEmpty()) {
        const ssize_t n = ::send(m_inner, m_down.constData(), static_cast<size_t>(m_down.size()), MSG_NOSIGNAL);
        if (n < 0)
            return;
        m_down.remove(0, n);
    }
    // Everything the broker said is with the library: now it may see the end.
    if (m_netGone && !m_libraryTold) {
        m_libraryTold = true;
        ::shutdown(m_inner, SHUT_RDWR);
    }
}

void LinkGuard::fromLibrary()
{
    char buf[4096];
    while (m_up.size() < kBuffer && !m_libraryTold) {
        const ssize_t n = ::recv(m_inner, buf, sizeof buf, 0);
        if (n <= 0)
            return; // nothing now, or the library let the link go: it knows
        // Once the broker is gone the library's bytes are still read, but thrown away.
        if (!m_netGone)
            m_up.append(buf, n);
    }
}

void LinkGuard::toNet()
{
    while (!m_up.isEmpty() && !m_netGone) {
        const ssize_t n = ::send(m_net, m_up.constData(), static_cast<size_t>(m_up.size()), MSG_NOSIGNAL);
        if (n < 0) {
            if (!wouldBlock())
                netGone(OperatorText::systemReason(errno));
            return;
        }
        m_up.remove(0, n);
    }
}

// Each packet: a type byte, its length in one to four bytes of seven bits, then the body.
bool LinkGuard::look(const char* data, qsizetype size, QString* reason)
{
    qsizetype i = 0;
    while (i < size) {
        switch (m_part) {
        case Part::Type:
            ++i;
            m_part = Part::Length;
            m_length = 0;
            m_lengthBytes = 0;
            m_multiplier = 1;
            break;
        case Part::Length: {
            const auto b = static_cast<quint8>(data[i++]);
            // Lowest seven bits first: 0xFD 0x1F gives 125 + 31 * 128 = 4093.
            m_length += (b & 0x7Fu) * m_multiplier;
            m_multiplier *= 128;
            ++m_lengthBytes;
            if (b & 0x80u) {
                if (m_lengthBytes == 4) {
                    *reason = QStringLiteral("the broker sent a packet whose length is no length");
                    return false;
                }
                break;
            }
            // The header counts too: with a limit of 4096, that 4093 plus three header bytes just
            // passes, and 4094 is refused.
            const quint64 whole = 1ull + static_cast<quint64>(m_lengthBytes) + m_length;
            if (whole > m_maxPacket) {
                *reason = QStringLiteral("the broker sent a packet of %1 bytes, over the %2 asked for")
                              .arg(whole)
                              .arg(m_maxPacket);
                return false;
            }
            m_bodyLeft = m_length;
            m_part = m_bodyLeft > 0 ? Part::Body : Part::Type;
            break;
        }
        case Part::Body: {
            // A body may span reads: with 100 bytes left and 60 here, 40 remain for the next call.
            const auto take = std::min<quint64>(m_bodyLeft, static_cast<quint64>(size - i));
            i += static_cast<qsizetype>(take);
            m_bodyLeft -= take;
            if (m_bodyLeft == 0)
                m_part = Part::Type;
            break;
        }
        }
    }
    return true;
}
#endif
