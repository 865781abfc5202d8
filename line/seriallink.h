#pragma once

#include "port.h"

#include <memory>

class QSerialPort;

// A serial port at 9600 baud, 8 data bits, no parity, one stop bit, raw binary; hardware flow
// control (RTS/CTS) as it was before the open. The QSerialPort inside is made on open and
// destroyed on close, so it always belongs to the thread running the command.
class SerialLink : public Port {
public:
    SerialLink();
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Opens an existing device exclusively.
    void open(const PortTarget& target, const LinkTimeouts& timeouts = {},
              const CancelToken* cancel = nullptr, LinkEvents* events = nullptr) override;
    void close() override;
    bool isOpen() const override { return m_port != nullptr; }

    void write(QByteArrayView bytes) override;
    qint64 readFrom(quint8* buffer, qint64 n, QByteArrayView start, QByteArray* dropped) override;
    void discardInput() override;

private:
    void waitForInput(int ms);
    void makeLineRaw();

    std::unique_ptr<QSerialPort> m_port;
    bool m_hardwareFlow = false; // RTS/CTS as the device had it before the open
};

// What to do about a device the user may not open: join the group that owns it. Empty when
// the device's group cannot be read.
QString permissionHint(const QString& device);
