#pragma once

#include <QList>
#include <QString>

// A serial port the system has: its name for opening (/dev/ttyS0, COM3) and what the system
// says of it (may be empty).
struct SerialPortInfo {
    QString location;
    QString description;
};

// The serial ports present now, COM ports in number order on Windows. May take a while (it asks
// the system's device database): call it off the GUI thread.
QList<SerialPortInfo> availableSerialPorts();
