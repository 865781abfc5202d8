#include "busoptions.h"

#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QUrl>

bool BusOptions::parseUrl(const QString& text, BusOptions* options, QString* error)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))) {
        *error = QStringLiteral("'%1' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]").arg(text);
        return false;
    }
    if (url.host().isEmpty()) {
        *error = QStringLiteral("'%1' names no host").arg(text);
        return false;
    }
    if (!url.userInfo().isEmpty()) {
        *error = QStringLiteral("give the user with its own option and the password from a file "
                                "or KERFLINE_MQTT_PASSWORD, not in the URL");
        return false;
    }
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) {
        *error = QStringLiteral("'%1': a broker's URL has no path").arg(text);
        return false;
    }
    if (url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("'%1': a broker's URL has no query").arg(text);
        return false;
    }
    const bool tls = scheme == QLatin1String("mqtts");
    if (tls && !hasTls()) {
        *error = QStringLiteral("this build of kerfline has no TLS: mqtts:// cannot be used, only mqtt://");
        return false;
    }
    options->tls = tls;
    options->host = url.host();
    options->port = static_cast<quint16>(url.port(tls ? 8883 : 1883));
    if (options->port == 0) {
        *error = QStringLiteral("'%1': port 0 is no broker's").arg(text);
        return false;
    }
    return true;
}

QString BusOptions::url() const
{
    QUrl u;
    u.setScheme(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"));
    u.setHost(host);
    u.setPort(port);
    return u.toString();
}

QString BusOptions::stationProblem(const QString& station)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    if (station.isEmpty())
        return QStringLiteral("the station's name is empty");
    if (!allowed.match(station).hasMatch())
        return QStringLiteral("'%1' is not a station's name: letters, digits, '-', '_' and '.', "
                              "at most 64").arg(station);
    return {};
}

QString BusOptions::defaultStation()
{
    QString name = QHostInfo::localHostName();
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("-"));
    name.truncate(64);
    return name.isEmpty() ? QStringLiteral("kerfline") : name;
}

bool BusOptions::passwordFrom(const QString& file, QString* password, QString* error)
{
    if (file.isEmpty()) {
        *password = qEnvironmentVariable("KERFLINE_MQTT_PASSWORD");
        return true;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(file, f.errorString());
        return false;
    }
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
    return QStringLiteral("kerfline/%1/%2").arg(station, QLatin1String(leaf));
}
