#pragma once

#include "portname.h"
#include "timeouts.h"

#include <QByteArrayView>
#include <memory>

class CancelToken;
class QSerialPort;

// What a frame exchange needs from a line.
class ByteLink {
public:
    virtual ~ByteLink() = default;
    // Writes all n bytes or throws KerflineError (LineFailed); a short write is a failure.
    virtual void write(QByteArrayView bytes) = 0;
    // Reads up to n bytes into buffer and returns how many came. Fewer than n (possibly none)
    // means a time-out ran out; the rest of the buffer is untouched. Throws KerflineError:
    // LineFailed when the line fails or the device hangs up, Stopped on a stop request.
    virtual qint64 read(quint8* buffer, qint64 n) = 0;
    // Drops bytes that came before now: none of them can be a reply to the next frame.
    virtual void discardInput() {}
    // The port's name as shown to the operator, for messages.
    virtual QString name() const = 0;
};

// A serial port at 9600 baud, 8 data bits, no parity, one stop bit, raw binary. The
// QSerialPort inside is made on open and destroyed on close, so it always belongs to the
// thread running the command.
class SerialLink : public ByteLink {
public:
    SerialLink();
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Opens an existing device exclusively; throws KerflineError (CannotOpenPort) naming
    // target.display(). cancel, when given, is watched by every read wait.
    void open(const PortTarget& target, const LinkTimeouts& timeouts = {},
              const CancelToken* cancel = nullptr);
    void close(); // harmless when closed
    bool isOpen() const { return m_port != nullptr; }

    void write(QByteArrayView bytes) override;
    qint64 read(quint8* buffer, qint64 n) override;
    void discardInput() override;
    QString name() const override { return m_target.display(); }

private:
    [[noreturn]] void fail(const QString& systemMessage);
    void waitForInput(int ms);
    void makeLineRaw();

    std::unique_ptr<QSerialPort> m_port;
    PortTarget m_target;
    LinkTimeouts m_timeouts;
    const CancelToken* m_cancel = nullptr;
};

// The program's one port object; each command opens it at its start and closes it at its end.
extern SerialLink g_port;

// Opens g_port on the port the field names; throws KerflineError (CannotOpenPort).
void OpenDevicePort(const QString& portField, const LinkTimeouts& timeouts = {},
                    const CancelToken* cancel = nullptr);

// Holds g_port open for one command and closes it however the command ends.
class PortSession {
public:
    PortSession(const QString& portField, const LinkTimeouts& timeouts, const CancelToken* cancel)
    {
        OpenDevicePort(portField, timeouts, cancel);
    }
    ~PortSession() { g_port.close(); }
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;
};
