#pragma once

#include <QString>
#include <functional>

// The port the operator named: "COM" followed by the port field, and the device that opens.
struct PortTarget {
    QString name;   // "COM" + field, exactly as typed
    QString device; // what is opened; empty when the field names no port
    bool valid() const { return !device.isEmpty(); }
    // The name, followed by the device in parentheses where the two differ.
    QString display() const;
};

// Port field rules off Windows: decimal digits n >= 1 give /dev/ttyS<n-1>; a field that begins
// with /dev/ is the device as typed; "sim" is the built-in virtual cutter; nothing else opens.
// On Windows the name itself is the port.
PortTarget resolvePortName(const QString& field);

// Who makes the device behind the field "sim". Installed by the programs that carry the
// virtual cutter; returns an empty string when none could be started.
using SimDeviceProvider = std::function<QString()>;
void setSimDeviceProvider(SimDeviceProvider provider);
