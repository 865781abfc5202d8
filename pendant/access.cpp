#include "access.h"

#include <QList>
#include <QRandomGenerator>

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
    for (int i = 0; i < 8; ++i)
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

std::optional<PendantAccess::Session> PendantAccess::login(QStringView code)
{
    if (!sameSecret(normalised(code).toUtf8(), m_code.toUtf8()))
        return std::nullopt;
    if (m_sessions.size() >= kMaxSessions)
        m_sessions.pop_front();
    m_sessions.push_back({randomToken(), randomToken()});
    return m_sessions.back();
}

const PendantAccess::Session* PendantAccess::session(const QByteArray& cookieHeader) const
{
    const QByteArray name = QByteArray(kCookieName) + '=';
    for (const QByteArray& part : cookieHeader.split(';')) {
        const QByteArray pair = part.trimmed();
        if (!pair.startsWith(name))
            continue;
        const QByteArray id = pair.mid(name.size());
        for (const Session& s : m_sessions)
            if (sameSecret(s.id, id))
                return &s;
    }
    return nullptr;
}

bool PendantAccess::csrfMatches(const Session& session, const QByteArray& token)
{
    return !token.isEmpty() && sameSecret(session.csrf, token);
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
