#pragma once

#include <QByteArray>
#include <QString>
#include <deque>
#include <optional>

// Who may use the pendant: whoever knows the access code gets a session, kept in a cookie,
// and a token that every request which changes something must carry besides the cookie.
class PendantAccess {
public:
    struct Session {
        QByteArray id;   // the cookie's value
        QByteArray csrf; // sent back in a header by requests that act
    };

    // code: the shop's own, or empty for a random one.
    explicit PendantAccess(const QString& code = {});

    // Eight random digits.
    static QString randomCode();
    // The code as typed: spaces and dashes between its characters do not count.
    static QString normalised(QStringView code);

    const QString& code() const { return m_code; }
    // A new session for the right code, else nothing. The oldest session makes way when
    // there are kMaxSessions.
    std::optional<Session> login(QStringView code);
    // The session a request's Cookie header names, if any.
    const Session* session(const QByteArray& cookieHeader) const;
    static bool csrfMatches(const Session& session, const QByteArray& token);

    static constexpr int kMaxSessions = 64;
    static constexpr const char* kCookieName = "kerfline-session";

private:
    QString m_code;
    std::deque<Session> m_sessions;
};

// Compares in a time that does not depend on where the two first differ.
bool sameSecret(const QByteArray& a, const QByteArray& b);
