#pragma once

#include "bytelink.h"
#include "portname.h"

// A port a command opens and closes: a serial device, or a serial device server.
class Port : public ByteLink {
public:
    // Throws KerflineError (CannotOpenPort, naming target.display(), with the system's reason;
    // Stopped when cancel is requested first). cancel, when given, is watched by every wait;
    // events, when given, hears how long the line has been quiet while a reply is awaited.
    virtual void open(const PortTarget& target, const LinkTimeouts& timeouts,
                      const CancelToken* cancel, LinkEvents* events = nullptr) = 0;
    virtual void close() = 0; // harmless when closed
    virtual bool isOpen() const = 0;
    QString name() const override { return m_target.display(); }

protected:
    // Every open starts here: closes what was open and keeps what the reads and writes obey.
    void begin(const PortTarget& target, const LinkTimeouts& timeouts, const CancelToken* cancel,
               LinkEvents* events);
    // The line failed: closes the port and throws KerflineError (LineFailed) naming it.
    [[noreturn]] void fail(const QString& systemMessage);

    PortTarget m_target;
    LinkTimeouts m_timeouts;
    const CancelToken* m_cancel = nullptr;
    LinkEvents* m_events = nullptr;
    LineQuiet m_quiet;
};
