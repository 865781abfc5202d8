/*
 * Checks and words the settings for reaching the broker: its URL, the station's name, the password
 * and the topics built from them. parseUrl() fills in tls, host and port and quotes the operator's
 * text in errors only through shownUrl(), and url() builds the address again from those fields for
 * later messages. stationProblem() is the gate for station names: topic() and entityName() take
 * the name as it is, and defaultStation() makes one that passes. Problems are handed back as text
 * for the caller to show; nothing here connects.
 */
#include "busoptions.h"

#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>
#include <QUrl>

namespace {
// scheme://user:password@ or user:password@: up to the last '@' before the first '/' after
// the scheme, so a password holding an '@' is hidden whole.
const QRegularExpression& userInfoPattern()
{
    static const QRegularExpression re(QStringLiteral("^(\\s*(?:[A-Za-z][A-Za-z0-9+.-]*:)?//)?([^/]*)@"));
    return re;
}
} // namespace

QString BusOptions::shownUrl(const QString& text)
{
    const QRegularExpressionMatch m = userInfoPattern().match(text);
    if (!m.hasMatch())
        return text;
    const QString info = m.captured(2);
    const qsizetype colon = info.indexOf(QLatin1Char(':'));
    // Everything from the first colon on becomes three stars, whatever its length: ann:p@ss@host
    // is shown as ann:***@host. Without a colon there is only a user name, which stays.
    const QString shown = colon < 0 ? info : info.left(colon) + QStringLiteral(":***");
    return m.captured(1) + shown + QLatin1Char('@') + text.mid(m.capturedEnd(0));
}

bool BusOptions::hasUserInfo(const QString& text)
{
    return userInfoPattern().match(text).hasMatch();
}

bool BusOptions::parseUrl(const QString& text, BusOptions* options, QString* error)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString shown = shownUrl(text);
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))) {
        *error = QStringLiteral("'%1' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]").arg(shown);
        return false;
    }
    if (url.host().isEmpty()) {
        *error = QStringLiteral("'%1' names no host").arg(shown);
        return false;
    }
    // The text itself is checked as well, since a lone '@' before the host leaves userInfo() empty
    // but still matches the pattern.
    if (!url.userInfo().isEmpty() || hasUserInfo(text)) {
        *error = QStringLiteral("give the user with its own option and the password from a file "
                                "or KERFLINE_MQTT_PASSWORD, not in the URL");
        return false;
    }
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) {
        *error = QStringLiteral("'%1': a broker's URL has no path").arg(shown);
        return false;
    }
    if (url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("'%1': a broker's URL has no query").arg(shown);
        return false;
    }
    const bool tls = scheme == QLatin1String("mqtts");
    if (tls && !hasTls()) {
        *error = QStringLiteral("this build of kerfline has no TLS: mqtts:// cannot be used, only mqtt://");
        return false;
    }
    // The refusals above leave *options as it was. Port 0 is found only once these three fields
    // are written, so after a false return the options are not to be used.
    options->tls = tls;
    options->host = url.host();
    // The scheme picks the port when the URL gives none. A valid QUrl holds no port above 65535,
    // so the cast loses nothing.
    options->port = static_cast<quint16>(url.port(tls ? 8883 : 1883));
    if (options->port == 0) {
        *error = QStringLiteral("'%1': port 0 is no broker's").arg(shown);
        return false;
    }
    return true;
}

QString BusOptions::url() const
{
    // Built from the fields, never from the operator's text, and without the user or password,
    // since this goes into notes. The port is always written out, even a default one.
    QUrl u;
    u.setScheme(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"));
    u.setHost(host);
    u.setPort(port);
    return u.toString();
}

QString BusOptions::stationProblem(const QString& station)
{
    // Anchored whole: '$' alone would let a name end in a line break.
    static const QRegularExpression allowed(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,64}")));
    if (station.isEmpty())
        return QStringLiteral("the station's name is empty");
    if (!allowed.match(station).hasMatch()) {
        QString shown = station;
        for (QChar& c : shown)
            if (c.category() == QChar::Other_Control)
                c = QChar(0xFFFD);
        return QStringLiteral("'%1' is not a station's name: letters, digits, '-' and '_', at most 64 "
                              "(Home Assistant's ids take no more)").arg(shown);
    }
    return {};
}

// Lower-case letters and the digits 1 to 9 stand for themselves; anything else is a 0 and
// what it was (0 for 0, 1 for '_', 2 for '-', an upper-case letter in lower case). So no two
// names meet, and none holds an underscore, which Home Assistant refuses twice in a row or at
// an end.
QString BusOptions::entityName(const QString& station)
{
    QString out;
    for (const QChar c : station) {
        // Shop-10 becomes 0shop02100. A character outside Latin-1 gives 0 here and falls through
        // to the last branch, whose four hex digits are of fixed width so that what follows cannot
        // be read as part of them.
        const char a = c.toLatin1();
        if ((a >= 'a' && a <= 'z') || (a >= '1' && a <= '9'))
            out += c;
        else if (a == '0')
            out += QStringLiteral("00");
        else if (a == '_')
            out += QStringLiteral("01");
        else if (a == '-')
            out += QStringLiteral("02");
        else if (a >= 'A' && a <= 'Z')
            out += QLatin1Char('0') + c.toLower();
        else
            out += QStringLiteral("03%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

QString BusOptions::defaultStation()
{
    QString name = QHostInfo::localHostName();
    // One '-' stands for each character a station's name may not hold, so cutter.shop becomes
    // cutter-shop; with the cut to 64 the result passes stationProblem(). Two computers can end up
    // with the same name.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("-"));
    name.truncate(64);
    return name.isEmpty() ? QStringLiteral("kerfline") : name;
}

bool BusOptions::passwordFrom(const QString& file, QString* password, QString* error, QString* warning)
{
    if (file.isEmpty()) {
        *password = qEnvironmentVariable("KERFLINE_MQTT_PASSWORD");
        return true;
    }
    // Looked at before it is opened: opening a pipe waits for a writer.
    const QFileInfo info(file);
    // A missing file is let through here, so that open() below gives the system's own reason.
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral("%1 is not a plain file (a folder, a pipe or a device): name the file that "
                                "holds the password").arg(file);
        return false;
    }
#ifdef Q_OS_WIN
    Q_UNUSED(warning); // who may read a file is the ACL's to say there, which Qt does not read here
#else
    if (warning && info.exists() &&
        info.permissions().testAnyFlags(QFileDevice::ReadGroup | QFileDevice::ReadOther))
        *warning = QStringLiteral("%1 may be read by other users of this computer: make it yours alone "
                                  "(chmod 600)").arg(file);
#endif
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(file, f.errorString());
        return false;
    }
    // Only line ends are taken off, in either style; a space at the end belongs to the password.
    // At most 4096 bytes are read, and an empty file gives an empty password.
    QByteArray line = f.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromUtf8(line);
    return true;
}

bool BusOptions::hasTls()
{
#ifdef KERFLINE_BUS_TLS
    return true;
#else
    return false;
#endif
}

QString BusOptions::topic(const char* leaf) const
{
    // The station must have passed stationProblem() first: a '/' in it would add a topic level,
    // and '+' or '#' would be wildcards.
    return QStringLiteral("kerfline/%1/%2").arg(station, QLatin1String(leaf));
}
