#pragma once

#include <QString>
#include <functional>

// The port the operator named in the port field, and what opens for it.
struct PortTarget {
    enum class Kind {
        None,    // the field names no port
        Serial,  // a serial device: device is its path (its name on Windows)
        Socket,  // socket://HOST:PORT, raw TCP to a serial device server
        Rfc2217, // rfc2217://HOST:PORT, telnet with the COM port option (RFC 2217)
    };
    Kind kind = Kind::None;
    QString field;  // exactly as typed
    QString device; // Serial: the device; Socket, Rfc2217: the host
    quint16 port = 0; // Socket, Rfc2217
    QString problem;  // None: what is wrong with a URL of ours, when that is what it is

    bool valid() const { return kind != Kind::None; }
    bool isNetwork() const { return kind == Kind::Socket || kind == Kind::Rfc2217; }
    // The port as messages name it: a number as "COM1 (/dev/ttyS0)"; a device path or a URL
    // as typed; "sim (/dev/pts/3)"; a field that names nothing as typed ("COM0" for a number
    // that names none, "(empty)" for nothing at all).
    QString display() const;
};

// Port field rules off Windows: decimal digits n >= 1 give /dev/ttyS<n-1>; a field that begins
// with /dev/ is the device as typed; "sim" is the built-in virtual cutter. On Windows the
// number n is COMn, and so are COMn, comn and \\.\COMn as Windows users write them.
// Everywhere socket://HOST:PORT and rfc2217://HOST:PORT reach a serial device server over the
// network. Nothing else opens.
PortTarget resolvePortName(const QString& field);

// n for a field that names COMn the Windows way ("7", "COM7", "com7", "\\.\COM7"), else 0.
long windowsComNumber(const QString& field);

// The port as a station knows it: the same for each way of writing one port ("7", "COM7",
// "\\.\COM7" are "COM7"), otherwise the field without the blanks around it. Opens nothing.
QString portKey(const QString& field);

// The forms the port field takes, for a message when it names nothing.
QString portFieldForms();

// Who makes the device behind the field "sim". Installed by the programs that carry the
// virtual cutter; returns an empty string when none could be started.
using SimDeviceProvider = std::function<QString()>;
void setSimDeviceProvider(SimDeviceProvider provider);
