#pragma once

#include "port.h"

#ifdef Q_OS_WIN

// A serial port through the Win32 communications API: 9600 baud, 8 data bits, no parity, one
// stop bit, raw binary; RTS/CTS and DTR/DSR as the port had them. The line's time-outs go to
// the driver (SetCommTimeouts), which ends every read and write by them; the I/O is
// overlapped only so that a stop request is seen between waits of kCancelSliceMs.
class WinSerialLink : public Port {
public:
    WinSerialLink();
    ~WinSerialLink() override;
    WinSerialLink(const WinSerialLink&) = delete;
    WinSerialLink& operator=(const WinSerialLink&) = delete;

    // Opens an existing port exclusively (\\.\COMn).
    void open(const PortTarget& target, const LinkTimeouts& timeouts = {},
              const CancelToken* cancel = nullptr, LinkEvents* events = nullptr) override;
    void close() override;
    bool isOpen() const override { return m_handle != nullptr; }

    void write(QByteArrayView bytes) override;
    qint64 readFrom(quint8* buffer, qint64 n, QByteArrayView start, QByteArray* dropped) override;
    void discardInput() override;

private:
    qint64 readOnce(quint8* buffer, qint64 n);
    qint64 readAligned(quint8* buffer, qint64 n, QByteArrayView start, QByteArray* dropped);

    void* m_handle = nullptr; // HANDLE; null when closed
    void* m_event = nullptr;  // the overlapped I/O's event
};

#endif
