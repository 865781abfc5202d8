/*
 * Turns the text of the port field into a target that can be opened, and turns targets back into
 * text for messages. resolvePortName() tries the URL forms first, then the platform's device
 * names, and leaves the kind at None when nothing fits. The Windows number parser also serves
 * display() and portKey(), so different spellings of one port come out alike. The provider behind
 * "sim" is shared state, set and called under one mutex.
 */
#include "portname.h"

#include "messages.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <mutex>

namespace {
std::mutex g_providerMutex;
SimDeviceProvider g_simProvider;

// A host as a device server's URL may name it: an IPv4 address, [an IPv6 one], or a name of
// dot-separated labels of letters, digits and inner hyphens, 253 characters at most.
bool validHost(const QString& host, bool bracketed)
{
    // The brackets are already off here. Without them an IPv6 address fails the pattern below,
    // which allows no colon.
    if (bracketed)
        return QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol;
    static const QRegularExpression name(QStringLiteral(
        "^(?=.{1,253}$)[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
        "(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return name.match(host).hasMatch();
}

// socket://HOST:PORT and rfc2217://HOST:PORT. False when the field is no such URL; true for
// one, with target.problem saying what is wrong with it when it cannot open.
bool resolveUrl(const QString& field, PortTarget& target)
{
    using OperatorText::tr;
    PortTarget::Kind kind = PortTarget::Kind::None;
    if (field.startsWith(QLatin1String("socket://")))
        kind = PortTarget::Kind::Socket;
    else if (field.startsWith(QLatin1String("rfc2217://")))
        kind = PortTarget::Kind::Rfc2217;
    else
        return false;
    const QString rest = field.mid(field.indexOf(QLatin1String("://")) + 3);
    if (rest.contains(QLatin1Char('@'))) {
        target.problem = tr("a device server's address takes no user name");
        return true;
    }
    if (rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('?')) ||
        rest.contains(QLatin1Char('#'))) {
        target.problem = tr("a device server's address is HOST:PORT, with nothing after the port");
        return true;
    }
    const bool bracketed = rest.startsWith(QLatin1Char('['));
    // Index of the colon before the port number. In "[::1]:4000" the "]:" is found at 4, so the
    // colon is at 5. When it is missing, the bracketed search gives -1 + 1 = 0 and the plain one
    // gives -1, which is why the check below tests for both.
    const qsizetype colon = bracketed ? rest.indexOf(QLatin1String("]:")) + 1
                                      : rest.lastIndexOf(QLatin1Char(':'));
    if (colon < 0 || (bracketed && colon == 0)) {
        target.problem = tr("the port number is missing: the address is HOST:PORT");
        return true;
    }
    // Leaves out both brackets: with the colon at 5, mid(1, 3) of "[::1]:4000" is "::1".
    const QString host = bracketed ? rest.mid(1, colon - 2) : rest.left(colon);
    const QString portText = rest.mid(colon + 1);
    // Five digits are enough for 65535 and keep toInt() far from overflow. The digits are checked
    // by hand because toInt() would also take a sign.
    bool isNumber = !portText.isEmpty() && portText.size() <= 5;
    for (QChar c : portText)
        isNumber = isNumber && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // Text that is no number becomes 0, which the range check below refuses along with a typed 0.
    const int port = isNumber ? portText.toInt() : 0;
    if (port < 1 || port > 65535) {
        target.problem = tr("the port number must be 1 to 65535, not \"%1\"").arg(portText);
        return true;
    }
    if (!validHost(host, bracketed)) {
        target.problem = host.size() > 253
                             ? tr("the host name is longer than 253 characters")
                             : tr("\"%1\" is not a host name or address").arg(host);
        return true;
    }
    // Set only after every check has passed, so a target with a problem keeps the kind None and is
    // not valid().
    target.kind = kind;
    target.device = host;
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
    // Only a number is a COM port.
    bool isNumber = !field.isEmpty();
    // One character that is no digit clears the flag for good; an empty field starts with it
    // cleared.
    for (QChar c : field)
        isNumber = isNumber && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const QString com = QStringLiteral("COM") + field;
    switch (kind) {
    // A number that opens nothing is still shown as a COM port, so "0" reads "COM0"; other text is
    // shown as typed.
    case Kind::None:
        if (field.isEmpty())
            return OperatorText::tr("(empty)");
        return isNumber ? com : field;
    case Kind::Socket:
    case Kind::Rfc2217:
        return field;
    case Kind::Serial:
        break;
    }
    if (field == QLatin1String("sim"))
        return QStringLiteral("sim (%1)").arg(device);
    // The device alone is enough when it says the same as the field: a path typed in full, "7" for
    // COM7, or another Windows spelling such as "007" or "\\.\COM7". What is left is a number off
    // Windows, so "1" gives "COM1 (/dev/ttyS0)".
    if (field == device || device == com ||
        (windowsComNumber(field) > 0 && device.startsWith(QLatin1String("COM"))))
        return device;
    return QStringLiteral("%1 (%2)").arg(com, device);
}

QString portFieldForms()
{
#ifdef Q_OS_WIN
    return OperatorText::tr("The port field takes a port number or name (1 or COM1), or "
                            "socket://HOST:PORT or rfc2217://HOST:PORT for a serial device server.");
#else
    return OperatorText::tr("The port field takes a port number (1 for /dev/ttyS0), a device such "
                          "as /dev/ttyUSB0, socket://HOST:PORT or rfc2217://HOST:PORT for a "
                          "serial device server, or sim for the virtual cutter.");
#endif
}

namespace {
long decimal(QStringView text)
{
    // Nine digits at most, so the value fits a 32-bit long. Empty, longer or non-digit text gives
    // 0, which callers take as no port.
    bool allDigits = !text.isEmpty() && text.size() <= 9;
    for (QChar c : text)
        allDigits = allDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    return allDigits ? text.toLong() : 0;
}
} // namespace

long windowsComNumber(const QString& field)
{
    QStringView name(field);
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    if (name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return name.size() > 3 ? decimal(name.mid(3)) : 0;
    // Equal sizes mean that no "\\.\" prefix was removed: a bare "7" is a port number, but "\\.\7"
    // is not.
    return name.size() == field.size() ? decimal(name) : 0;
}

PortTarget resolvePortName(const QString& field)
{
    PortTarget target;
    target.field = field;
    // A URL with a mistake in it also ends here, so it is never tried as a device name and its
    // problem reaches the caller.
    if (resolveUrl(field, target))
        return target;
#ifdef Q_OS_WIN
    // COM0 and text that names no port leave the device empty, and so the kind None.
    if (const long n = windowsComNumber(field); n >= 1)
        target.device = QStringLiteral("COM%1").arg(n);
#else
    const long n = decimal(field);
    if (field == QLatin1String("sim")) {
        std::lock_guard lock(g_providerMutex);
        // Runs with the mutex held, so the provider must not call setSimDeviceProvider(): that
        // locks the same non-recursive mutex.
        if (g_simProvider)
            target.device = g_simProvider();
    } else if (field.startsWith(QLatin1String("/dev/"))) {
        target.device = field;
    } else if (n >= 1) {
        // The field counts from 1 and the devices from 0: "3" opens /dev/ttyS2.
        target.device = QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
#endif
    // An empty device means that nothing matched, or that "sim" has no provider or its provider
    // returned an empty string.
    if (!target.device.isEmpty())
        target.kind = PortTarget::Kind::Serial;
    return target;
}

QString portKey(const QString& field)
{
    QString typed = field.trimmed();
    // A result of 0 is false, so paths, URLs, "sim" and "COM0" fall through and are returned
    // trimmed. "007" becomes "COM7".
    if (const long n = windowsComNumber(typed))
        return QStringLiteral("COM%1").arg(n);
    return typed;
}
