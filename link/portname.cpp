#include "portname.h"

#include <mutex>

namespace {
std::mutex g_providerMutex;
SimDeviceProvider g_simProvider;
} // namespace

void setSimDeviceProvider(SimDeviceProvider provider)
{
    std::lock_guard lock(g_providerMutex);
    g_simProvider = std::move(provider);
}

QString PortTarget::display() const
{
    if (device.isEmpty() || device == name)
        return name;
    return QStringLiteral("%1 (%2)").arg(name, device);
}

PortTarget resolvePortName(const QString& field)
{
    PortTarget target;
    target.name = QStringLiteral("COM") + field;
#ifdef Q_OS_WIN
    target.device = target.name;
#else
    if (field == QLatin1String("sim")) {
        std::lock_guard lock(g_providerMutex);
        if (g_simProvider)
            target.device = g_simProvider();
    } else if (field.startsWith(QLatin1String("/dev/"))) {
        target.device = field;
    } else if (!field.isEmpty() && field.size() <= 9) {
        bool allDigits = true;
        for (QChar c : field)
            allDigits = allDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const long n = allDigits ? field.toLong() : 0;
        if (n >= 1)
            target.device = QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
#endif
    return target;
}
