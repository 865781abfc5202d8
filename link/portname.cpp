/*
 * Maps the text of the port field to something that can be opened, and back to text for messages.
 * Network URLs are tried first, then the platform's own serial names; a device left empty tells
 * the caller that the field names no port. The simulator's device comes from a provider function
 * kept in a global, and a mutex keeps setting it and calling it apart.
 */
#include "portname.h"

#include <QUrl>
#include <mutex>

namespace {
std::mutex g_providerMutex;
SimDeviceProvider g_simProvider;

// socket://HOST:PORT and rfc2217://HOST:PORT, HOST a name, an IPv4 address or [an IPv6 one].
bool resolveUrl(const QString& field, PortTarget& target)
{
    PortTarget::Kind kind = PortTarget::Kind::None;
    if (field.startsWith(QLatin1String("socket://")))
        kind = PortTarget::Kind::Socket;
    else if (field.startsWith(QLatin1String("rfc2217://")))
        kind = PortTarget::Kind::Rfc2217;
    else
        return false;
    const QUrl url(field, QUrl::StrictMode);
    const int port = url.port();
    const QString rest = field.mid(field.indexOf(QLatin1String("://")) + 3);
    // Host and port only: no user, path, query or fragment.
    if (!url.isValid() || url.host().isEmpty() || port < 1 || port > 65535 ||
        rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('@')) ||
        rest.contains(QLatin1Char('?')) || rest.contains(QLatin1Char('#')))
        return true; // a URL of ours, but not one that opens
    target.kind = kind;
    target.device = url.host();
    target.port = static_cast<quint16>(port);
    return true;
}
} // namespace

void setSimDeviceProvider(SimDeviceProvider provider)
{
    std::lock_guard lock(g_providerMutex);
    g_simProvider = std::move(provider);
}

QString PortTarget::display() const
{
    QString com = QStringLiteral("COM") + field;
    switch (kind) {
    case Kind::None:
        return com;
    case Kind::Socket:
    case Kind::Rfc2217:
        return field;
    case Kind::Serial:
        break;
    }
    if (field == QLatin1String("sim"))
        return QStringLiteral("sim (%1)").arg(device);
    if (field == device)
        return field;
    return device == com ? com : QStringLiteral("%1 (%2)").arg(com, device);
}

QString portFieldForms()
{
#ifdef Q_OS_WIN
    return QStringLiteral("The port field takes a port number (1 for COM1), or "
                          "socket://HOST:PORT or rfc2217://HOST:PORT for a serial device server.");
#else
    return QStringLiteral("The port field takes a port number (1 for /dev/ttyS0), a device such "
                          "as /dev/ttyUSB0, socket://HOST:PORT or rfc2217://HOST:PORT for a "
                          "serial device server, or sim for the virtual cutter.");
#endif
}

PortTarget resolvePortName(const QString& field)
{
    PortTarget target;
    target.field = field;
    if (resolveUrl(field, target))
        return target;
    // Nine digits at most stay below 1,000,000,000, so toLong cannot overflow even a 32-bit long.
    // 0 passes the digit test but names no port.
    bool allDigits = !field.isEmpty() && field.size() <= 9;
    for (QChar c : field)
        allDigits = allDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const long n = allDigits ? field.toLong() : 0;
#ifdef Q_OS_WIN
    if (n >= 1)
        target.device = QStringLiteral("COM%1").arg(n);
#else
    if (field == QLatin1String("sim")) {
        // The provider runs with the lock held, so it must not call setSimDeviceProvider: the
        // mutex is not recursive.
        std::lock_guard lock(g_providerMutex);
        if (g_simProvider)
            target.device = g_simProvider();
    } else if (field.startsWith(QLatin1String("/dev/"))) {
        target.device = field;
    } else if (n >= 1) {
        target.device = QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
#endif
    if (!target.device.isEmpty())
        target.kind = PortTarget::Kind::Serial;
    return target;
}
