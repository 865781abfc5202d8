#pragma once

#include <QList>
#include <QString>

// A serial port the system has: its name for opening (/dev/ttyS0, COM3) and what the system
// says of it (may be empty).
struct SerialPortInfo {
    QString location;
    QString description;
    bool operator==(const SerialPortInfo&) const = default;
};

// The serial ports present now, COM ports in number order on Windows. May take a while (it asks
// the system's device database): call it off the GUI thread.
QList<SerialPortInfo> availableSerialPorts();

// What Windows says of its COM ports, put together: the ports of the device database (with the
// device's friendly name, "USB-SERIAL CH340 (COM3)", its "(COM3)" left out) and those only the
// serial map lists (a driver without a device entry), each once, in COM number order.
QList<SerialPortInfo> comPorts(const QList<SerialPortInfo>& devices, const QList<SerialPortInfo>& serialMap);
// n for "COMn" (any case), else 0.
int comNumber(const QString& location);
