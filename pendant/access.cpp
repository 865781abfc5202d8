/*
 * Controls who may use the pendant through an access code: it rates how hard a code is to guess,
 * keeps the sessions of those who signed in, and works out the delay after wrong codes. login
 * hands out an id and a token, and session later wants both, the id from the cookie header and the
 * token on its own. Expired sessions are not found, and expire removes them and reports their ids.
 * HostNames holds the host values a request may carry, and LoginThrottle counts wrong codes by
 * address.
 */
#include "access.h"

#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {
QByteArray randomToken()
{
    // Eight 32-bit words make 256 random bits, or 43 characters of URL-safe Base64 without
    // padding, which fit in a cookie as they are.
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
    // Sixteen random digits are worth about 53 bits at best, and a pattern only lowers that, so a
    // code that falls short is thrown away and drawn again.
    for (;;) {
        QString code;
        for (int i = 0; i < 16; ++i)
            code += QLatin1Char(static_cast<char>('0' + QRandomGenerator::system()->bounded(10)));
        // A few in a hundred hold a run or a sequence that a shop's code would be refused for.
        if (strengthBits(code) >= kRequiredBits)
            return code;
    }
}

// Spaces and hyphens only help reading: 1234-5678 and 1234 5678 both become 12345678. Letter case
// is kept.
QString PendantAccess::normalised(QStringView code)
{
    QString out;
    for (QChar c : code.trimmed())
        if (c != QLatin1Char(' ') && c != QLatin1Char('-'))
            out += c;
    return out;
}

// Display form only; normalised undoes it. 1234567890 becomes 1234 5678 90, so the last group may
// be shorter.
QString PendantAccess::grouped(const QString& code)
{
    QString out;
    for (qsizetype i = 0; i < code.size(); i += 4)
        out += (i ? QStringLiteral(" ") : QString()) + code.mid(i, 4);
    return out;
}

namespace {
enum class CharKind { Digit, Lower, Upper, Other };
// Only ASCII letters and digits have a kind of their own; an accented letter counts as Other.
CharKind kindOf(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return CharKind::Digit;
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        return CharKind::Lower;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        return CharKind::Upper;
    return CharKind::Other;
}

// Patterns shorter than these are as likely in random characters as anything else, and are
// guessed no sooner: a random code must not be refused for holding one.
constexpr int kMinRun = 4;        // aaaa
constexpr int kMinSequence = 4;   // 1234, 2468, zyxw
constexpr int kMaxStep = 2;       // of a sequence
constexpr int kMinRepeated = 6;   // 123123, 121212

// Bits to guess code's characters [from, to) as the cheapest run of patterns and single
// characters from an alphabet of perChar bits; repeats looked for when asked.
double cheapestBits(const QString& code, qsizetype from, qsizetype to, double perChar, bool repeats)
{
    const qsizetype n = to - from;
    // best[k] is the fewest bits found so far for the first k characters. Each offer made from i
    // ends to the right of i, so the value at i is final when the loop gets there.
    std::vector<double> best(static_cast<size_t>(n + 1), std::numeric_limits<double>::infinity());
    best[0] = 0;
    auto offer = [&](qsizetype end, double bits, qsizetype at) {
        auto& b = best[static_cast<size_t>(end - from)];
        b = std::min(b, best[static_cast<size_t>(at - from)] + bits);
    };
    for (qsizetype i = from; i < to; ++i) {
        if (best[static_cast<size_t>(i - from)] == std::numeric_limits<double>::infinity())
            continue;
        offer(i + 1, perChar, i);
        // A run: which character, and how long.
        qsizetype run = i + 1;
        while (run < to && code[run] == code[i])
            ++run;
        // Shorter parts of the run are offered too, as one of them may join more cheaply with what
        // follows. In a code of digits only, 1111 costs 3.32 + log2(4) = 5.32 bits, against 13.29
        // as four single digits.
        for (qsizetype end = i + kMinRun; end <= run; ++end)
            offer(end, perChar + std::log2(double(end - i)), i);
        // A sequence: where it starts (an obvious start is guessed first), its step, its length.
        if (i + 1 < to && kindOf(code[i]) == kindOf(code[i + 1])) {
            const int step = code[i + 1].unicode() - code[i].unicode();
            if (step != 0 && std::abs(step) <= kMaxStep) {
                qsizetype end = i + 2;
                while (end < to && kindOf(code[end]) == kindOf(code[i]) &&
                       code[end].unicode() - code[end - 1].unicode() == step)
                    ++end;
                const bool obvious = QStringLiteral("aAzZ019").contains(code[i]);
                const double start = obvious ? 4 : kindOf(code[i]) == CharKind::Digit ? 10 : 26;
                // Falling order and a step of two each double the guesses. 1234 has an obvious
                // start and costs log2(4 * 4) = 4 bits; 8642 costs log2(10 * 2 * 2 * 4) = 7.32.
                const double ways = start * (step < 0 ? 2 : 1) * (std::abs(step) > 1 ? 2 : 1);
                for (qsizetype e = i + kMinSequence; e <= end; ++e)
                    offer(e, std::log2(ways * double(e - i)), i);
            }
        }
        // A repeat: the part repeated, as hard as it is on its own, and how many times.
        if (!repeats)
            continue;
        for (qsizetype part = 2; i + 2 * part <= to; ++part) {
            qsizetype times = 1;
            while (i + (times + 1) * part <= to &&
                   QStringView(code).mid(i + times * part, part) == QStringView(code).mid(i, part))
                ++times;
            if (times < 2)
                continue;
            // Repeats are off in this inner call, which keeps the recursion one level deep. In a
            // code of digits only, 123 is too short for a sequence and costs 9.97 bits, so 123123
            // costs 10.97 instead of 19.93.
            const double once = cheapestBits(code, i, i + part, perChar, false);
            // 121212 is offered as 12 three times, but 1212 is under kMinRepeated and gets no
            // offer.
            for (qsizetype t = 2; t <= times; ++t)
                if (t * part >= kMinRepeated)
                    offer(i + t * part, once + std::log2(double(t)), i);
        }
    }
    return best[static_cast<size_t>(n)];
}
} // namespace

double PendantAccess::strengthBits(const QString& typed)
{
    // Past this many characters a code is strong unless its beginning is weak, which shows.
    constexpr qsizetype kLooked = 64;
    // Normalising first means that separators add no strength. The cut also bounds the search,
    // whose work grows faster than the length.
    const QString code = normalised(typed).left(kLooked);
    if (code.isEmpty())
        return 0;
    bool digit = false, lower = false, upper = false, other = false;
    for (QChar c : code) {
        const CharKind k = kindOf(c);
        digit = digit || k == CharKind::Digit;
        lower = lower || k == CharKind::Lower;
        upper = upper || k == CharKind::Upper;
        other = other || k == CharKind::Other;
    }
    // Each kind present adds its whole set: digits with lower-case letters make 36 characters, or
    // 5.17 bits for each single one.
    const int alphabet = (digit ? 10 : 0) + (lower ? 26 : 0) + (upper ? 26 : 0) + (other ? 33 : 0);
    return cheapestBits(code, 0, code.size(), std::log2(double(alphabet)), true);
}

QString PendantAccess::codeProblem(const QString& code)
{
    // An empty result means that the code will do; otherwise the text can be shown as it is.
    if (strengthBits(code) >= kRequiredBits)
        return {};
    return QStringLiteral("an access code must be hard to guess: at least 16 digits, 12 letters, "
                          "or 9 letters and digits mixing upper and lower case, not counting runs "
                          "(1111), sequences (1234, 2468) and repeats (123123)");
}

std::optional<PendantAccess::Session> PendantAccess::login(QStringView code, const QHostAddress& from,
                                                           QByteArray* pushedOut, const InUse& inUse)
{
    // The code is checked before the table is touched, so a wrong one never costs anybody a
    // session. An empty result can also mean that the table is full and each session in it is in
    // use.
    if (!isCode(code))
        return std::nullopt;
    if (m_sessions.size() >= kMaxSessions) {
        // A device watching the run keeps its place: the one idle longest makes way.
        auto leaving = m_sessions.end();
        // Without an inUse function every session may be pushed out. Between equal idle times the
        // earlier one in the list goes.
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if ((!inUse || !inUse(it->id)) &&
                (leaving == m_sessions.end() || it->usedAtMs < leaving->usedAtMs))
                leaving = it;
        if (leaving == m_sessions.end())
            return std::nullopt;
        // The id is copied out before the erase, after which leaving no longer points to a
        // session.
        if (pushedOut)
            *pushedOut = leaving->id;
        m_sessions.erase(leaving);
    }
    Session s{randomToken(), randomToken(), m_now(), from, QDateTime::currentDateTimeUtc(), {}, ++m_signedIn};
    s.lastSeen = s.signedIn;
    m_sessions.push_back(s);
    return s;
}

// True only when a session was really removed, so a second logout with the same id gives false.
bool PendantAccess::logout(const QByteArray& id)
{
    return std::erase_if(m_sessions, [&](const Session& s) { return s.id == id; }) > 0;
}

QByteArray PendantAccess::cookieValue(const QByteArray& cookieHeader) const
{
    // The equals sign is part of what is looked for, so a cookie whose name merely begins with
    // this one is not taken. The first match wins.
    const QByteArray name = m_cookieName + '=';
    for (const QByteArray& part : cookieHeader.split(';')) {
        const QByteArray pair = part.trimmed();
        if (pair.startsWith(name))
            return pair.mid(name.size());
    }
    return {};
}

// The pointer leads into m_sessions, so it must not be kept across a login, logout or expire.
const PendantAccess::Session* PendantAccess::session(const QByteArray& cookieHeader,
                                                     const QByteArray& token)
{
    const QByteArray id = cookieValue(cookieHeader);
    if (id.isEmpty() || token.isEmpty())
        return nullptr;
    for (Session& s : m_sessions) {
        // Both secrets must belong to the same session. A hit renews usedAtMs, which login
        // compares to find the longest idle, and lastSeen, which is the date and time in UTC.
        if (sameSecret(s.id, id) && sameSecret(s.token, token) && !expired(s)) {
            s.usedAtMs = m_now();
            s.lastSeen = QDateTime::currentDateTimeUtc();
            return &s;
        }
    }
    return nullptr;
}

// Renews a session by its id alone, without cookie or token; an unknown id changes nothing.
void PendantAccess::touch(const QByteArray& id)
{
    for (Session& s : m_sessions)
        if (s.id == id) {
            s.usedAtMs = m_now();
            s.lastSeen = QDateTime::currentDateTimeUtc();
        }
}

// Removes and collects in one pass, so the caller gets exactly the ids that ended and can drop
// what it keeps for them.
QList<QByteArray> PendantAccess::expire()
{
    QList<QByteArray> ended;
    std::erase_if(m_sessions, [&](const Session& s) {
        if (!expired(s))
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
    // Equal lengths keep the loop below inside both arrays.
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the whole length and judged at the end, so the time taken does
    // not show where the first one is.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

HostNames::HostNames(const QHostAddress& listening, quint16 port)
{
    // A wildcard address is not a name anyone can ask for, so the addresses of the machine's
    // interfaces are added in its place, as they are at this moment.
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
    // IPv6 addresses have their brackets by now, without which their own colons would run into the
    // one before the port.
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
    // The names are stored in lower case, so lowering the value here makes the match ignore case.
    // A value without a port matches only when the port is 80.
    return m_names.contains(host.trimmed().toLower());
}

// An IPv4 address has the same key whether it came plain or mapped into IPv6. IPv6 addresses that
// share their first eight bytes share one count.
QByteArray LoginThrottle::keyOf(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QByteArray::number(v4);
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char*>(v6.c), 8); // the /64 network
}

qint64 LoginThrottle::wrong(const QHostAddress& address)
{
    // Room is made before the lookup below, which inserts a new address; this keeps the table
    // within kMaxAddresses and the reference a valid.
    forgetQuiet();
    const qint64 now = m_now();
    Address& a = m_addresses[keyOf(address)];
    if (a.wrong > 0 && now - a.lastWrongMs > kForgetMs)
        a.wrong = 0;
    ++a.wrong;
    a.lastWrongMs = now;
    // Up to kFreeWrongCodes the delay stays at kFirstDelayMs; the next wrong code doubles it and
    // the one after makes it four times as long. The shift stops at 8, a factor of 256, so a high
    // count cannot overflow it before kMaxDelayMs caps the result.
    const int doublings = std::max(0, a.wrong - kFreeWrongCodes);
    return std::min(kMaxDelayMs, kFirstDelayMs << std::min(doublings, 8));
}

void LoginThrottle::forgetQuiet()
{
    if (m_addresses.size() < kMaxAddresses)
        return;
    // The table is full: the addresses quiet longest go.
    const qint64 now = m_now();
    // Entries past kForgetMs go first, since wrong would start them again from zero anyway. Only
    // if the table is still full are the oldest removed, one by one, until a new address fits.
    m_addresses.removeIf([now](const auto& entry) { return now - entry.value().lastWrongMs > kForgetMs; });
    while (m_addresses.size() >= kMaxAddresses) {
        auto oldest = m_addresses.begin();
        for (auto it = m_addresses.begin(); it != m_addresses.end(); ++it)
            if (it->lastWrongMs < oldest->lastWrongMs)
                oldest = it;
        m_addresses.erase(oldest);
    }
}
