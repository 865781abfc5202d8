#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <deque>
#include <optional>

// Who may use the pendant. Whoever knows the access code gets a session: a cookie of this
// pendant's own, and a token that the page keeps to itself and sends with every request. A
// browser hands a site's cookies to every server on the same host, whatever its port, so the
// cookie alone is worth nothing; the token never leaves the page that signed in.
class PendantAccess {
public:
    struct Session {
        QByteArray id;    // the cookie's value
        QByteArray token; // sent with every request, by the page itself
        QElapsedTimer idle;
    };

    // code: the shop's own (see codeProblem()), or empty for a random one.
    explicit PendantAccess(const QString& code = {});

    // Sixteen random digits: 53 bits, which no number of guessers finds in a hundred years
    // at the rate the pendant answers codes (see LoginThrottle).
    static QString randomCode();
    // The code as typed: spaces and dashes between its characters do not count.
    static QString normalised(QStringView code);
    // In groups of four, as a person reads it out: "1234 5678 9012 3456".
    static QString grouped(const QString& code);
    // How hard a code is to guess, in bits: its length times the bits of the kinds of
    // character it uses (digits, lower case, upper case, others); none for a code of fewer
    // than five different characters.
    static double strengthBits(const QString& code);
    static constexpr double kRequiredBits = 53; // sixteen digits
    // What a shop's own code lacks, in one sentence; empty when it will do.
    static QString codeProblem(const QString& code);

    const QString& code() const { return m_code; }
    // The cookie's name, this pendant's own: two pendants on one host keep apart.
    void setCookieName(const QByteArray& name) { m_cookieName = name; }
    const QByteArray& cookieName() const { return m_cookieName; }

    // A new session for the right code, else nothing. The oldest session makes way when
    // there are kMaxSessions; its id goes into pushedOut.
    std::optional<Session> login(QStringView code, QByteArray* pushedOut = nullptr);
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

private:
    QByteArray cookieValue(const QByteArray& cookieHeader) const;

    QString m_code;
    QByteArray m_cookieName = "kerfline-session";
    qint64 m_idleLimitMs = 12LL * 3600 * 1000;
    std::deque<Session> m_sessions;
};

// Compares in a time that does not depend on where the two first differ.
bool sameSecret(const QByteArray& a, const QByteArray& b);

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

// How often an address may try a code. A wrong code's answer waits, longer and longer as the
// address goes on guessing wrong, and while it waits that address tries no other code: however
// many connections it opens, an address gets at most one guess a second. Other addresses are
// never held back, so an attacker cannot lock the operator out from another device.
class LoginThrottle {
public:
    // What an address is counted as: IPv4 whole, IPv6 by its /64 network.
    static QByteArray keyOf(const QHostAddress& address);
    // Whether a code from this address is looked at now.
    bool mayTry(const QHostAddress& address) const;
    // The code was wrong: how long its answer waits, in milliseconds. Until answered(), the
    // address tries nothing else.
    qint64 wrong(const QHostAddress& address);
    void answered(const QHostAddress& address);
    // The code was right: the address's wrong codes are forgotten.
    void right(const QHostAddress& address);

    static constexpr qint64 kFirstDelayMs = 1000;
    static constexpr qint64 kMaxDelayMs = 30000;
    static constexpr int kFreeWrongCodes = 3; // wrong codes before the delay starts to grow
    static constexpr qint64 kForgetMs = 15 * 60 * 1000; // an address quiet this long starts over
    static constexpr int kMaxAddresses = 4096;          // beyond, the quietest is forgotten

private:
    struct Address {
        int wrong = 0;
        bool waiting = false;
        QElapsedTimer since; // the last wrong code
    };
    void forgetQuiet();
    QHash<QByteArray, Address> m_addresses;
};
