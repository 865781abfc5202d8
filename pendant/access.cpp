#include "access.h"

#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace {
QByteArray randomToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
} // namespace

PendantAccess::PendantAccess(const QString& code)
    : m_code(code.isEmpty() ? randomCode() : normalised(code))
{
}

QString PendantAccess::randomCode()
{
    QString code;
    for (int i = 0; i < 16; ++i)
        code += QLatin1Char(static_cast<char>('0' + QRandomGenerator::system()->bounded(10)));
    return code;
}

QString PendantAccess::normalised(QStringView code)
{
    QString out;
    for (QChar c : code.trimmed())
        if (c != QLatin1Char(' ') && c != QLatin1Char('-'))
            out += c;
    return out;
}

QString PendantAccess::grouped(const QString& code)
{
    QString out;
    for (qsizetype i = 0; i < code.size(); i += 4)
        out += (i ? QStringLiteral(" ") : QString()) + code.mid(i, 4);
    return out;
}

double PendantAccess::strengthBits(const QString& typed)
{
    const QString code = normalised(typed);
    if (QSet<QChar>(code.begin(), code.end()).size() < 5)
        return 0;
    bool digit = false, lower = false, upper = false, other = false;
    for (QChar c : code) {
        digit = digit || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        lower = lower || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
        upper = upper || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        other = other || !(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')));
    }
    const int alphabet = (digit ? 10 : 0) + (lower ? 26 : 0) + (upper ? 26 : 0) + (other ? 33 : 0);
    return code.size() * std::log2(double(alphabet));
}

QString PendantAccess::codeProblem(const QString& code)
{
    if (strengthBits(code) >= kRequiredBits)
        return {};
    return QStringLiteral("an access code must be hard to guess: at least 16 digits, 12 letters, "
                          "or 9 letters and digits mixing upper and lower case, with five or "
                          "more different characters");
}

std::optional<PendantAccess::Session> PendantAccess::login(QStringView code, QByteArray* pushedOut)
{
    if (!sameSecret(normalised(code).toUtf8(), m_code.toUtf8()))
        return std::nullopt;
    if (m_sessions.size() >= kMaxSessions) {
        if (pushedOut)
            *pushedOut = m_sessions.front().id;
        m_sessions.pop_front();
    }
    Session s{randomToken(), randomToken(), {}};
    s.idle.start();
    m_sessions.push_back(s);
    return s;
}

QByteArray PendantAccess::cookieValue(const QByteArray& cookieHeader) const
{
    const QByteArray name = m_cookieName + '=';
    for (const QByteArray& part : cookieHeader.split(';')) {
        const QByteArray pair = part.trimmed();
        if (pair.startsWith(name))
            return pair.mid(name.size());
    }
    return {};
}

const PendantAccess::Session* PendantAccess::session(const QByteArray& cookieHeader,
                                                     const QByteArray& token)
{
    const QByteArray id = cookieValue(cookieHeader);
    if (id.isEmpty() || token.isEmpty())
        return nullptr;
    for (Session& s : m_sessions) {
        if (sameSecret(s.id, id) && sameSecret(s.token, token) &&
            !s.idle.hasExpired(m_idleLimitMs)) {
            s.idle.start();
            return &s;
        }
    }
    return nullptr;
}

void PendantAccess::touch(const QByteArray& id)
{
    for (Session& s : m_sessions)
        if (s.id == id)
            s.idle.start();
}

QList<QByteArray> PendantAccess::expire()
{
    QList<QByteArray> ended;
    std::erase_if(m_sessions, [&](const Session& s) {
        if (!s.idle.hasExpired(m_idleLimitMs))
            return false;
        ended << s.id;
        return true;
    });
    return ended;
}

bool PendantAccess::holds(const QByteArray& id) const
{
    return std::any_of(m_sessions.begin(), m_sessions.end(),
                       [&](const Session& s) { return s.id == id; });
}

bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

HostNames::HostNames(const QHostAddress& listening, quint16 port)
{
    const bool everywhere = listening == QHostAddress::Any || listening == QHostAddress::AnyIPv4 ||
                            listening == QHostAddress::AnyIPv6;
    if (!everywhere) {
        add(listening, port);
        if (listening.isLoopback())
            add(QHostAddress(QHostAddress::LocalHost), port);
        return;
    }
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (listening != QHostAddress::AnyIPv4 || a.protocol() == QAbstractSocket::IPv4Protocol)
            add(a, port);
}

void HostNames::add(const QHostAddress& address, quint16 port)
{
    QHostAddress plain = address;
    plain.setScopeId({}); // a browser never names the interface
    QByteArray host = plain.toString().toLatin1().toLower();
    // An IPv4 address that came as an IPv6 one (::ffff:a.b.c.d) is named as IPv4.
    bool isV4 = false;
    const quint32 v4 = plain.toIPv4Address(&isV4);
    if (isV4)
        host = QHostAddress(v4).toString().toLatin1();
    else if (plain.protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    const QByteArray withPort = host + ':' + QByteArray::number(port);
    m_names << withPort;
    if (port == 80)
        m_names << host; // port 80 goes without its number
    if (plain.isLoopback()) {
        m_names << "localhost:" + QByteArray::number(port);
        if (port == 80)
            m_names << "localhost";
    }
}

bool HostNames::allows(const QByteArray& host) const
{
    return m_names.contains(host.trimmed().toLower());
}

QByteArray LoginThrottle::keyOf(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QByteArray::number(v4);
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char*>(v6.c), 8); // the /64 network
}

bool LoginThrottle::mayTry(const QHostAddress& address) const
{
    const auto it = m_addresses.constFind(keyOf(address));
    return it == m_addresses.cend() || !it->waiting;
}

qint64 LoginThrottle::wrong(const QHostAddress& address)
{
    forgetQuiet();
    Address& a = m_addresses[keyOf(address)];
    if (a.since.isValid() && a.since.hasExpired(kForgetMs))
        a.wrong = 0;
    ++a.wrong;
    a.waiting = true;
    a.since.start();
    const int doublings = std::max(0, a.wrong - kFreeWrongCodes);
    return std::min(kMaxDelayMs, kFirstDelayMs << std::min(doublings, 8));
}

void LoginThrottle::answered(const QHostAddress& address)
{
    const auto it = m_addresses.find(keyOf(address));
    if (it != m_addresses.end())
        it->waiting = false;
}

void LoginThrottle::right(const QHostAddress& address)
{
    m_addresses.remove(keyOf(address));
}

void LoginThrottle::forgetQuiet()
{
    if (m_addresses.size() < kMaxAddresses)
        return;
    // The table is full: the addresses quiet longest go, never one whose answer waits.
    m_addresses.removeIf([](const auto& entry) {
        return !entry.value().waiting && entry.value().since.hasExpired(kForgetMs);
    });
    while (m_addresses.size() >= kMaxAddresses) {
        auto oldest = m_addresses.end();
        for (auto it = m_addresses.begin(); it != m_addresses.end(); ++it)
            if (!it->waiting && (oldest == m_addresses.end() || it->since.elapsed() > oldest->since.elapsed()))
                oldest = it;
        if (oldest == m_addresses.end())
            break;
        m_addresses.erase(oldest);
    }
}
