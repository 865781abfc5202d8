/*
 * Builds a process's token from its start time, read from the process handle on Windows and from
 * /proc elsewhere. Failing to open or read the process gives an empty token, as does one that has
 * ended.
 */
#include "processtoken.h"

#include <QCoreApplication>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

qint64 currentPid()
{
    return QCoreApplication::applicationPid();
}

#ifdef Q_OS_WIN
QString processToken(qint64 pid)
{
    const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return {};
    FILETIME created{}, exited{}, kernel{}, user{};
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // it is not proof that it runs.
    const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    const bool timed = ::GetProcessTimes(h, &created, &exited, &kernel, &user);
    ::CloseHandle(h);
    if (!running || !timed)
        return {};
    return QString::number((quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}
#else
QString processToken(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // The name, in parentheses, may hold blanks: the fields are counted after its end.
    const QByteArray line = stat.readAll();
    // The last parenthesis, as the name may contain some itself.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return {};
    // Skipping the parenthesis and the blank puts the 3rd field at index 0, so the 22nd is at 22 -
    // 3 = 19.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name: state is the 3rd field of the line, starttime the 22nd.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return {};
    // The start time counts from boot, so equal values from two boots differ only by this id.
    QFile boot(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    const QByteArray bootId = boot.open(QIODevice::ReadOnly) ? boot.readAll().trimmed() : QByteArray();
    return QString::fromLatin1(bootId + ':' + fields[19]);
}
#endif
