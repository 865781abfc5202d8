#include "winseriallink.h"

#ifdef Q_OS_WIN

#include "messages.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <windows.h>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {
[[noreturn]] void refuse(const PortTarget& target, const QString& reason)
{
    throw KerflineError({ErrorKind::CannotOpenPort, target.display(), reason});
}

QString systemText(DWORD error)
{
    return OperatorText::windowsReason(error);
}

// The operator's words for a line that failed under a read or a write.
QString lineFailure(DWORD error)
{
    switch (error) {
    case ERROR_BROKEN_PIPE:
        return OperatorText::tr("the device hung up");
    // What a port says once its device has gone: pulled out, switched off, or (a virtual
    // port) its other end closed.
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_COMMAND:
    case ERROR_NOT_READY:
    case ERROR_GEN_FAILURE:
    case ERROR_FILE_NOT_FOUND:
        return OperatorText::tr("the device is not there (unplugged?)");
    default:
        return systemText(error);
    }
}

// The operator's words for why a port will not open.
QString reasonFor(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return OperatorText::tr("no such device");
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // Ports open exclusively: a port that is there but refused is held by someone else.
        return OperatorText::tr("another program is using it");
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
        return OperatorText::tr("the device is not there (unplugged?)");
    default:
        return systemText(error);
    }
}

DWORD clampMs(qint64 ms)
{
    return static_cast<DWORD>(std::clamp<qint64>(ms, 0, MAXDWORD - 1));
}

// The line's time-outs as the driver takes them.
COMMTIMEOUTS lineTimeouts(const LinkTimeouts& timeouts)
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = clampMs(timeouts.readIntervalMs);
    t.ReadTotalTimeoutMultiplier = clampMs(timeouts.readPerByteMs);
    t.ReadTotalTimeoutConstant = clampMs(timeouts.readConstantMs);
    t.WriteTotalTimeoutMultiplier = clampMs(timeouts.writePerByteMs);
    t.WriteTotalTimeoutConstant = clampMs(timeouts.writeConstantMs);
    return t;
}
} // namespace

WinSerialLink::WinSerialLink() = default;

WinSerialLink::~WinSerialLink()
{
    close();
}

void WinSerialLink::open(const PortTarget& target, const LinkTimeouts& timeouts,
                         const CancelToken* cancel, LinkEvents* events)
{
    begin(target, timeouts, cancel, events);
    if (target.kind != PortTarget::Kind::Serial)
        refuse(target, target.problem.isEmpty() ? OperatorText::tr("it names no port") : target.problem);

    // \\.\ reaches every port, COM10 and above too; nothing is created, nothing shared.
    const std::wstring path = L"\\\\.\\" + target.device.toStdWString();
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        refuse(target, reasonFor(::GetLastError()));
    struct Closer {
        HANDLE h;
        ~Closer()
        {
            if (h)
                ::CloseHandle(h);
        }
    } guard{h};

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb))
        refuse(target, OperatorText::tr("not a serial port"));
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Frames carry every byte value: no XON/XOFF, no parity check, no byte dropped or
    // replaced. Hardware flow control stays as the port had it.
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(h, &dcb))
        refuse(target, OperatorText::tr("the line cannot be set to 9600 8N1: %1").arg(systemText(::GetLastError())));

    COMMTIMEOUTS t = lineTimeouts(timeouts);
    if (!::SetCommTimeouts(h, &t))
        refuse(target, systemText(::GetLastError()));

    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        refuse(target, systemText(::GetLastError()));
    // Bytes left from before this command must never be taken for its replies.
    ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    m_handle = h;
    m_event = event;
    guard.h = nullptr;
}

void WinSerialLink::close()
{
    if (m_handle) {
        ::CancelIo(m_handle);
        ::CloseHandle(m_handle);
        m_handle = nullptr;
    }
    if (m_event) {
        ::CloseHandle(m_event);
        m_event = nullptr;
    }
}

void WinSerialLink::write(QByteArrayView bytes)
{
    if (!m_handle)
        fail(OperatorText::tr("the port is not open"));
    const DWORD n = static_cast<DWORD>(bytes.size());
    OVERLAPPED ov{};
    ov.hEvent = m_event;
    ::ResetEvent(m_event);
    DWORD done = 0;
    // Never cut short by a stop: the driver's write time-out bounds the wait.
    if (!::WriteFile(m_handle, bytes.data(), n, &done, &ov)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            fail(lineFailure(error));
        if (!::GetOverlappedResult(m_handle, &ov, &done, TRUE))
            fail(lineFailure(::GetLastError()));
    }
    m_quiet.restart();
    if (done != n)
        fail(OperatorText::tr("write timed out with %1 of %2 bytes sent").arg(done).arg(n));
}

qint64 WinSerialLink::readFrom(quint8* buffer, qint64 n, QByteArrayView start, QByteArray* dropped)
{
    if (!m_handle)
        fail(OperatorText::tr("the port is not open"));
    return start.isEmpty() ? readOnce(buffer, n) : readAligned(buffer, n, start, dropped);
}

qint64 WinSerialLink::readAligned(quint8* buffer, qint64 n, QByteArrayView start, QByteArray* dropped)
{
    // The driver counts the pause between bytes only inside one ReadFile, and from its first
    // byte: the bytes dropped before start must not start that clock, and once some are kept
    // the next must come within the pause. So the read is made of reads whose time-outs are
    // set for what is left of it; the line's own are put back afterwards.
    const auto deadline = Clock::now() + milliseconds(m_timeouts.readTotalMs(n));
    const DWORD pause = clampMs(m_timeouts.readIntervalMs);
    struct Restore {
        WinSerialLink* link;
        COMMTIMEOUTS t;
        ~Restore()
        {
            if (link->m_handle) // a failed line is closed already
                ::SetCommTimeouts(link->m_handle, &t);
        }
    } restore{this, lineTimeouts(m_timeouts)};
    ReadStart from(start, n, dropped);
    qint64 got = 0;
    for (;;) {
        const qint64 left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        if (got >= n || left <= 0)
            break;
        COMMTIMEOUTS t{};
        t.WriteTotalTimeoutMultiplier = restore.t.WriteTotalTimeoutMultiplier;
        t.WriteTotalTimeoutConstant = restore.t.WriteTotalTimeoutConstant;
        qint64 ask = n - got;
        if (got == 0) {
            t.ReadIntervalTimeout = pause;
            t.ReadTotalTimeoutConstant = clampMs(left);
        } else {
            t.ReadTotalTimeoutConstant = std::min(pause, clampMs(left));
            ask = 1;
        }
        if (!::SetCommTimeouts(m_handle, &t))
            fail(systemText(::GetLastError()));
        const qint64 r = readOnce(buffer + got, ask);
        const bool cutShort = r < ask;
        got = from.keep(buffer, got + r);
        // A read that ended early with bytes kept ended on a pause after the newest of them.
        if (cutShort && got > 0)
            break;
    }
    return got;
}

qint64 WinSerialLink::readOnce(quint8* buffer, qint64 n)
{
    // One read of n bytes, ended by the driver's time-outs; we only wait for it in slices.
    OVERLAPPED ov{};
    ov.hEvent = m_event;
    ::ResetEvent(m_event);
    DWORD got = 0;
    if (::ReadFile(m_handle, buffer, static_cast<DWORD>(n), &got, &ov)) {
        if (got > 0)
            m_quiet.restart();
        return got;
    }
    DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING)
        fail(lineFailure(error));
    for (;;) {
        const DWORD w = ::WaitForSingleObject(m_event, kCancelSliceMs);
        if (w == WAIT_OBJECT_0)
            break;
        if (w != WAIT_TIMEOUT)
            fail(systemText(::GetLastError()));
        if (m_cancel && m_cancel->requested()) {
            ::CancelIoEx(m_handle, &ov);
            ::GetOverlappedResult(m_handle, &ov, &got, TRUE);
            throw KerflineError({ErrorKind::Stopped, name(), QString()});
        }
        if (m_events) {
            m_quiet.told = true;
            m_events->waiting(
                std::chrono::duration_cast<milliseconds>(Clock::now() - m_quiet.since).count());
        }
    }
    if (!::GetOverlappedResult(m_handle, &ov, &got, FALSE)) {
        error = ::GetLastError();
        // Some drivers (and Wine) end a read that timed out with an error; what came counts.
        if (error != ERROR_TIMEOUT && error != ERROR_SEM_TIMEOUT && error != WAIT_TIMEOUT)
            fail(lineFailure(error));
    }
    if (got > 0) {
        m_quiet.restart();
        if (std::exchange(m_quiet.told, false) && m_events)
            m_events->waiting(0);
    }
    return got;
}

void WinSerialLink::discardInput()
{
    if (m_handle)
        ::PurgeComm(m_handle, PURGE_RXCLEAR);
}

#endif
