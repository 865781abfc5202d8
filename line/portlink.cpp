/*
 * Forwards a command's reads and writes to whichever kind of port its target calls for. Opening
 * replaces the held port with a new network or serial object chosen from the target. Later calls
 * go through port(), which throws when nothing is held, while close(), discardInput() and name()
 * accept that case quietly.
 */
#include "portlink.h"

#include "networklink.h"
#ifdef Q_OS_WIN
#include "winseriallink.h"
#else
#include "seriallink.h"
#endif

PortLink g_port;

PortLink::PortLink() = default;
PortLink::~PortLink() = default;

void PortLink::open(const PortTarget& target, const LinkTimeouts& timeouts,
                    const CancelToken* cancel, LinkEvents* events)
{
    close();
    if (target.isNetwork())
        m_port = std::make_unique<NetworkLink>();
#ifdef Q_OS_WIN
    else
        m_port = std::make_unique<WinSerialLink>();
#else
    else
        m_port = std::make_unique<SerialLink>();
#endif
    // If this throws, m_port stays set, so name() still gives the target while isOpen() asks the
    // port itself. The next open() or close() destroys it.
    m_port->open(target, timeouts, cancel, events);
}

void PortLink::close()
{
    if (m_port)
        m_port->close();
    m_port.reset();
}

Port& PortLink::port()
{
    if (!m_port)
        throw KerflineError({ErrorKind::LineFailed, QStringLiteral("COM"),
                             QStringLiteral("the port is not open")});
    return *m_port;
}

void PortLink::write(QByteArrayView bytes)
{
    port().write(bytes);
}

qint64 PortLink::readFrom(quint8* buffer, qint64 n, QByteArrayView start, QByteArray* dropped)
{
    return port().readFrom(buffer, n, start, dropped);
}

void PortLink::discardInput()
{
    if (m_port)
        m_port->discardInput();
}

QString PortLink::name() const
{
    return m_port ? m_port->name() : QString();
}

void OpenDevicePort(const QString& portField, const LinkTimeouts& timeouts,
                    const CancelToken* cancel, LinkEvents* events)
{
    g_port.open(resolvePortName(portField), timeouts, cancel, events);
}
