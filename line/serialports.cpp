/*
 * Lists the serial ports of the system. On Windows two sources are read, the device database and
 * the registry's serial map, and comPorts() merges them into one sorted list without duplicates.
 * Elsewhere Qt's own list is passed on in the order it comes. A Windows source that cannot be
 * opened counts as empty, so the other one still gives its ports.
 */
#include "serialports.h"

#include "portname.h"

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
#else
#include <QSerialPortInfo>
#endif

int comNumber(const QString& location)
{
    // The prefix is required here because windowsComNumber() also takes a bare number: "7" gives
    // 0, "com7" gives 7.
    return location.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)
               ? static_cast<int>(windowsComNumber(location))
               : 0;
}

QList<SerialPortInfo> comPorts(const QList<SerialPortInfo>& devices, const QList<SerialPortInfo>& serialMap)
{
    QList<SerialPortInfo> ports;
    // Adds a port unless it has no COM number or is listed already. The first entry for a port
    // wins, so the devices go in before the serial map to keep their descriptions.
    auto add = [&](SerialPortInfo info) {
        const int n = comNumber(info.location);
        if (n == 0)
            return;
        // Written in one form, so that "com3" and "COM3" compare equal in the duplicate check and
        // the suffix below matches.
        info.location = QStringLiteral("COM%1").arg(n);
        if (std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& p) { return p.location == info.location; }))
            return;
        // "USB-SERIAL CH340 (COM3)": the port is said already.
        const QString suffix = QStringLiteral(" (%1)").arg(info.location);
        if (info.description.endsWith(suffix, Qt::CaseInsensitive))
            info.description.chop(suffix.size());
        ports.append(info);
    };
    for (const SerialPortInfo& d : devices)
        add(d);
    // The serial map names a port by its driver's device (\Device\Serial0), which says
    // nothing to an operator.
    for (const SerialPortInfo& m : serialMap)
        add({m.location, {}});
    // Sorted by number and not by text, which would put COM10 before COM2.
    std::stable_sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return comNumber(a.location) < comNumber(b.location);
    });
    return ports;
}

#ifdef Q_OS_WIN
namespace {
QString registryText(HKEY key, const wchar_t* name)
{
    wchar_t data[256];
    // Goes in as the size of the buffer in bytes and comes back as the size of the data. A value
    // too long for the buffer makes the query fail, and the result is empty.
    DWORD bytes = sizeof data;
    DWORD type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    // The data need not end in a null.
    return QString::fromWCharArray(data, static_cast<int>(bytes / sizeof(wchar_t))).section(QChar(0), 0, 0).trimmed();
}

// The Ports class of the device database: each present port's name and friendly name.
QList<SerialPortInfo> portDevices()
{
    QList<SerialPortInfo> ports;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA device{};
    // The set-up API requires the structure's size to be filled in before the call.
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const QString port = registryText(key, L"PortName");
        ::RegCloseKey(key);
        // Zeroed, and offered to the call one character short, so the text ends in a null even
        // when the property fills the space.
        wchar_t friendly[256] = {};
        DWORD type = 0;
        QString name;
        if (::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type,
                                                reinterpret_cast<BYTE*>(friendly), sizeof friendly - sizeof(wchar_t), nullptr))
            name = QString::fromWCharArray(friendly);
        // Added even when the name is empty or no COM port, such as a printer port of the same
        // class; comPorts() drops those. A device without a friendly name keeps an empty
        // description.
        ports.append({port, name});
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return ports;
}

// The serial map every port driver writes: value name the device, value data "COMn".
QList<SerialPortInfo> serialMap()
{
    QList<SerialPortInfo> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // The call overwrites this with the length of the name it found, so it must be set to the
        // full buffer size again on each pass.
        DWORD nameLength = 256;
        const LONG rc = ::RegEnumValueW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        // The value's data holds the port and its name the driver's device. A value that could not
        // be read is passed over.
        if (rc == ERROR_SUCCESS)
            ports.append({registryText(key, name), QString::fromWCharArray(name, static_cast<int>(nameLength))});
    }
    ::RegCloseKey(key);
    return ports;
}
} // namespace

QList<SerialPortInfo> availableSerialPorts()
{
    return comPorts(portDevices(), serialMap());
}
#else
QList<SerialPortInfo> availableSerialPorts()
{
    QList<SerialPortInfo> ports;
    // The system location is the full device path, which the port field accepts when it begins
    // with /dev/.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.append({info.systemLocation(), info.description()});
    return ports;
}
#endif
