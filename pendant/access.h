#pragma once

#include "msclock.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

// Compares in a time that does not depend on where the two first differ.
bool sameSecret(const QByteArray& a, const QByteArray& b);

// Who may use the pendant. Whoever knows the access code gets a session: a cookie of this
// pendant's own, and a token that the page keeps to itself and sends with every request. A
// browser hands a site's cookies to every server on the same host, whatever its port, so the
// cookie alone is worth nothing; the token never leaves the page that signed in.
class PendantAccess {
public:
    struct Session {
        QByteArray id;    // the cookie's value
        QByteArray token; // sent with every request, by the page itself
        qint64 usedAtMs = 0;  // by the access's clock
        QHostAddress from;    // where it signed in
        QDateTime signedIn;
        QDateTime lastSeen;
        quint64 number = 0;   // to name it by where its id must not go
    };

    // code: the shop's own (see codeProblem()), or empty for a random one.
    explicit PendantAccess(const QString& code = {});

    // Sixteen random digits: 53 bits, which no number of guessers finds in a hundred years
    // at the rate the pendant answers codes (see LoginThrottle); never one it would refuse.
    static QString randomCode();
    // The code as typed: spaces and dashes between its characters do not count.
    static QString normalised(QStringView code);
    // In groups of four, as a person reads it out: "1234 5678 9012 3456".
    static QString grouped(const QString& code);
    // How hard a code is to guess, in bits, for a guesser who tries what people choose first:
    // runs (1111), sequences (1234, 2468, dcba), repeats (123123) and, for the rest, every
    // character of the kinds the code uses (digits, lower case, upper case, others). The
    // code is read as the cheapest mix of these, as zxcvbn-style checkers read it.
    static double strengthBits(const QString& code);
    static constexpr double kRequiredBits = 53; // sixteen random digits
    // What a shop's own code lacks, in one sentence; empty when it will do.
    static QString codeProblem(const QString& code);

    const QString& code() const { return m_code; }
    // The cookie's name, this pendant's own: two pendants on one host keep apart.
    void setCookieName(const QByteArray& name) { m_cookieName = name; }
    const QByteArray& cookieName() const { return m_cookieName; }

    // Whether code is the access code, as typed.
    bool isCode(QStringView code) const { return sameSecret(normalised(code).toUtf8(), m_code.toUtf8()); }
    // Whether a session is in use (a page of it is open): such a session never makes way.
    using InUse = std::function<bool(const QByteArray& id)>;
    // A new session for the right code, from the address given, else nothing. When there are
    // kMaxSessions, the one idle longest that is not in use makes way, and its id goes into
    // pushedOut; when every one is in use, nothing is let in.
    std::optional<Session> login(QStringView code, const QHostAddress& from = {},
                                 QByteArray* pushedOut = nullptr, const InUse& inUse = {});
    // Ends a session; false when there is none of that id.
    bool logout(const QByteArray& id);
    const std::deque<Session>& sessions() const { return m_sessions; }
    // The session both the Cookie header and the token name, if any; it is used now.
    const Session* session(const QByteArray& cookieHeader, const QByteArray& token);
    // The session is in use (a page of it is open).
    void touch(const QByteArray& id);
    // Ends the sessions idle too long and gives their ids.
    QList<QByteArray> expire();
    bool holds(const QByteArray& id) const;

    static constexpr int kMaxSessions = 64;
    // How long a session lives unused.
    void setIdleLimit(qint64 ms) { m_idleLimitMs = ms; }
    void setClock(MsClock clock) { m_now = std::move(clock); }

private:
    QByteArray cookieValue(const QByteArray& cookieHeader) const;
    bool expired(const Session& s) const { return m_now() - s.usedAtMs > m_idleLimitMs; }

    MsClock m_now = steadyMs();
    QString m_code;
    QByteArray m_cookieName = "kerfline-session";
    qint64 m_idleLimitMs = 12LL * 3600 * 1000;
    std::deque<Session> m_sessions;
    quint64 m_signedIn = 0;
};


// The names a request may give in its Host header: the addresses the pendant listens on, each
// with its port (every address of the machine when it listens on all of them), and localhost
// where the loopback is one of them. Any other name is a page that reached the pendant by a
// name of its own (DNS rebinding), and is refused before anything else.
class HostNames {
public:
    HostNames() = default;
    HostNames(const QHostAddress& listening, quint16 port);
    bool allows(const QByteArray& host) const;
    QList<QByteArray> names() const { return m_names.values(); }

private:
    void add(const QHostAddress& address, quint16 port);
    QSet<QByteArray> m_names;
};

// How long a wrong code's answer waits: longer and longer as an address goes on guessing
// wrong. The wait belongs to the connection that sent the code, which tries nothing else
// until it is answered (the server sees to that), and ends with it; the right code is never
// held back by it, from any address. So an address gets as many guesses at a time as it has
// connections (ConnectionGate::kGuestsPerAddress), each answered after the wait.
class LoginThrottle {
public:
    explicit LoginThrottle(MsClock clock = steadyMs()) : m_now(std::move(clock)) {}
    // What an address is counted as: IPv4 whole, IPv6 by its /64 network.
    static QByteArray keyOf(const QHostAddress& address);
    // The code was wrong: how long its answer waits, in milliseconds. The right code changes
    // nothing: whoever shares the address goes on waiting as long.
    qint64 wrong(const QHostAddress& address);

    static constexpr qint64 kFirstDelayMs = 1000;
    static constexpr qint64 kMaxDelayMs = 30000;
    static constexpr int kFreeWrongCodes = 3; // wrong codes before the delay starts to grow
    static constexpr qint64 kForgetMs = 15 * 60 * 1000; // an address quiet this long starts over
    static constexpr int kMaxAddresses = 4096;          // beyond, the quietest is forgotten

private:
    struct Address {
        int wrong = 0;
        qint64 lastWrongMs = 0; // by the throttle's clock
    };
    void forgetQuiet();
    MsClock m_now;
    QHash<QByteArray, Address> m_addresses;
};
