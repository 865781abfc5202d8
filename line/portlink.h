#pragma once

#include "seriallink.h"

#include <memory>

// The program's one port object. Each command opens it at its start and closes it at its end;
// what it opens, a serial device or a serial device server on the network, is the port
// field's to say.
class PortLink : public ByteLink {
public:
    PortLink();
    ~PortLink() override;
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    // Throws KerflineError (CannotOpenPort with the reason, or Stopped).
    void open(const PortTarget& target, const LinkTimeouts& timeouts = {},
              const CancelToken* cancel = nullptr, LinkEvents* events = nullptr);
    void close(); // harmless when closed
    bool isOpen() const { return m_port && m_port->isOpen(); }

    void write(QByteArrayView bytes) override;
    qint64 readFrom(quint8* buffer, qint64 n, QByteArrayView start, QByteArray* dropped) override;
    void discardInput() override;
    QString name() const override;

private:
    Port& port();
    std::unique_ptr<Port> m_port;
};

extern PortLink g_port;

// Opens g_port on the port the field names; throws KerflineError (CannotOpenPort, Stopped).
void OpenDevicePort(const QString& portField, const LinkTimeouts& timeouts = {},
                    const CancelToken* cancel = nullptr, LinkEvents* events = nullptr);

// Holds g_port open for one command and closes it however the command ends.
class PortSession {
public:
    PortSession(const QString& portField, const LinkTimeouts& timeouts, const CancelToken* cancel,
                LinkEvents* events = nullptr)
    {
        OpenDevicePort(portField, timeouts, cancel, events);
    }
    ~PortSession() { g_port.close(); }
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;
};
