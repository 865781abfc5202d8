/*
 * Lists the serial ports the system knows, with one version for Windows and one for other
 * platforms. On Windows the names come from the registry and are sorted by number; elsewhere
 * QSerialPortInfo supplies both fields and its order is kept.
 */
#include "serialports.h"

#ifdef Q_OS_WIN
#include <algorithm>
#include <climits>
#include <windows.h>
#else
#include <QSerialPortInfo>
#endif

#ifdef Q_OS_WIN
QList<SerialPortInfo> availableSerialPorts()
{
    // Every port driver lists its ports here: value name the device, value data "COMn".
    QList<SerialPortInfo> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        wchar_t data[256];
        // The call overwrites both lengths with what it used, so they are set afresh on each pass.
        // The name's length is in characters, the data's in bytes.
        DWORD nameLength = 256;
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LONG rc = ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataBytes);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // The data need not end in a null.
        const QString port = QString::fromWCharArray(data, static_cast<int>(dataBytes / sizeof(wchar_t)))
                                 .section(QChar(0), 0, 0)
                                 .trimmed();
        if (!port.isEmpty())
            ports.append({port, QString::fromWCharArray(name, static_cast<int>(nameLength))});
    }
    ::RegCloseKey(key);
    // Sorting by number puts COM3 before COM10, which text order would not. A name that is not COM
    // and a number counts as INT_MAX and goes last, and the stable sort keeps such names in the
    // order they were listed.
    auto number = [](const SerialPortInfo& p) {
        bool ok = false;
        const int n = p.location.mid(3).toInt(&ok);
        return ok && p.location.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ? n : INT_MAX;
    };
    std::stable_sort(ports.begin(), ports.end(),
                     [&](const SerialPortInfo& a, const SerialPortInfo& b) { return number(a) < number(b); });
    return ports;
}
#else
QList<SerialPortInfo> availableSerialPorts()
{
    QList<SerialPortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.append({info.systemLocation(), info.description()});
    return ports;
}
#endif
