/*
 * Shared first and last steps of a port: begin() resets it to a new target, and fail() closes it
 * and throws.
 */
#include "port.h"

void Port::begin(const PortTarget& target, const LinkTimeouts& timeouts,
                 const CancelToken* cancel, LinkEvents* events)
{
    close();
    m_target = target;
    m_timeouts = timeouts;
    m_cancel = cancel;
    m_events = events;
}

void Port::fail(const QString& systemMessage)
{
    // Read before close(), so the error names the port whatever close() changes.
    const QString portName = name();
    close();
    throw KerflineError({ErrorKind::LineFailed, portName, systemMessage});
}
