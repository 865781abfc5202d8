/*
 * Moves raw bytes over a serial port within time limits, for one command at a time. open comes
 * first: it builds the port object that the other methods share and stores the time-outs and the
 * cancel token for the waits. Line errors go through fail, which closes the port before it throws,
 * so a new open is needed afterwards. A cancelled read throws as well, but leaves the port open
 * for its owner to close.
 */
#include "seriallink.h"

#include "canceltoken.h"
#include "failure.h"

#include <QSerialPort>
#include <algorithm>
#include <chrono>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <termios.h>
#endif

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

SerialLink g_port;

SerialLink::SerialLink() = default;
SerialLink::~SerialLink() = default;

void SerialLink::open(const PortTarget& target, const LinkTimeouts& timeouts,
                      const CancelToken* cancel)
{
    // Closing first means that a failure further down leaves this object closed, not still holding
    // the earlier device.
    close();
    m_target = target;
    m_timeouts = timeouts;
    m_cancel = cancel;
    if (!target.valid())
        throw KerflineError({ErrorKind::CannotOpenPort, target.display(), QString()});

    // The port stays in a local until it is configured. A throw before the move destroys it, which
    // closes the device, and m_port stays null.
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(target.device);
    // QSerialPort opens exclusively (a lock file and TIOCEXCL) and never creates the device.
    if (!port->open(QIODevice::ReadWrite))
        throw KerflineError(
            {ErrorKind::CannotOpenPort, target.display(), port->errorString()});
    const bool configured = port->setBaudRate(QSerialPort::Baud9600) &&
                            port->setDataBits(QSerialPort::Data8) &&
                            port->setParity(QSerialPort::NoParity) &&
                            port->setStopBits(QSerialPort::OneStop);
    if (!configured)
        throw KerflineError(
            {ErrorKind::CannotOpenPort, target.display(), port->errorString()});
    m_port = std::move(port);
    makeLineRaw();
    // Bytes left from before this command must never be taken for its replies.
    m_port->clear(QSerialPort::AllDirections);
}

void SerialLink::makeLineRaw()
{
#ifndef Q_OS_WIN
    // Frames carry every byte value: no software flow control, no translation, no echo.
    // Hardware flow control stays as the driver has it.
    const int fd = static_cast<int>(m_port->handle());
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        // With IXON on, the bytes 0x11 and 0x13 inside a frame would act as start and stop
        // signals; with ICRNL on, 0x0D would arrive as 0x0A.
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR |
                                              ISTRIP | PARMRK);
        tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        // ICANON would hold input back until a line end came, and ISIG would turn a byte such as
        // 0x03 into a signal.
        tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
#endif
}

void SerialLink::close()
{
    if (m_port) {
        m_port->close();
        m_port.reset();
    }
}

void SerialLink::fail(const QString& systemMessage)
{
    const QString portName = name();
    close();
    throw KerflineError({ErrorKind::LineFailed, portName, systemMessage});
}

void SerialLink::write(QByteArrayView bytes)
{
    if (!m_port)
        fail(QStringLiteral("the port is not open"));
    const qint64 n = bytes.size();
    if (m_port->write(bytes.data(), n) != n)
        fail(m_port->errorString());
    // The bytes are only queued so far. The loop below sends them, and returns only when the queue
    // is empty.
    const auto deadline = Clock::now() + milliseconds(m_timeouts.writeTotalMs(n));
    while (m_port->bytesToWrite() > 0) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            fail(QStringLiteral("write timed out with %1 of %2 bytes sent")
                     .arg(n - m_port->bytesToWrite())
                     .arg(n));
        // A slice of at most 50 ms that runs out is no failure while total time remains; its
        // time-out is cleared below and the deadline looked at again.
        if (!m_port->waitForBytesWritten(static_cast<int>(std::min<qint64>(left.count(), 50)))) {
            const auto err = m_port->error();
            if (err != QSerialPort::NoError && err != QSerialPort::TimeoutError)
                fail(m_port->errorString());
            m_port->clearError();
        }
    }
}

qint64 SerialLink::read(quint8* buffer, qint64 n)
{
    if (!m_port)
        fail(QStringLiteral("the port is not open"));
    const auto start = Clock::now();
    const auto totalDeadline = start + milliseconds(m_timeouts.readTotalMs(n));
    auto lastByte = start;
    qint64 got = 0;
    while (got < n) {
        const qint64 r = m_port->read(reinterpret_cast<char*>(buffer + got), n - got);
        if (r < 0)
            fail(m_port->errorString());
        if (r > 0) {
            got += r;
            lastByte = Clock::now();
            continue;
        }
        // Reached only when no byte was waiting, so data already here is taken before a stop
        // request is obeyed.
        if (m_cancel && m_cancel->requested())
            throw KerflineError({ErrorKind::Stopped, name(), QString()});
        // Until the first byte only the total limit counts; after it the gap since the last byte
        // counts too. With a total of 1000 ms, an interval of 50 ms and the last byte at 200 ms,
        // the read ends at 250 ms with what it has.
        auto deadline = totalDeadline;
        if (got > 0)
            deadline = std::min(deadline, lastByte + milliseconds(m_timeouts.readIntervalMs));
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        // Rounded up, because 0.4 ms left would otherwise become a wait of 0 and the loop would
        // spin. The slice limit below bounds how long a stop request waits to be seen.
        const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
        waitForInput(static_cast<int>(std::min<qint64>(left, kCancelSliceMs)));
    }
    return got;
}

void SerialLink::discardInput()
{
    if (m_port)
        m_port->clear(QSerialPort::Input);
}

// Returns whether or not input came, and read finds out by trying again. It throws only when the
// wait itself or the line fails.
void SerialLink::waitForInput(int ms)
{
#ifdef Q_OS_WIN
    if (!m_port->waitForReadyRead(ms)) {
        const auto err = m_port->error();
        if (err == QSerialPort::ReadError || err == QSerialPort::ResourceError)
            fail(m_port->errorString());
        m_port->clearError();
    }
#else
    // Poll the descriptor ourselves: after a hang-up QSerialPort's own wait returns at once
    // without data and without a useful error, and a read loop would spin.
    pollfd pfd{static_cast<int>(m_port->handle()), POLLIN, 0};
    const int rc = ::poll(&pfd, 1, ms);
    if (rc < 0) {
        // A signal cut the wait short; read works out the time left and comes back.
        if (errno == EINTR)
            return;
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (rc == 0)
        return;
    if (pfd.revents & POLLIN) {
        // The zero wait moves the bytes from the descriptor into QSerialPort's buffer, where the
        // next read finds them.
        if (!m_port->waitForReadyRead(0)) {
            const auto err = m_port->error();
            if (err == QSerialPort::ReadError || err == QSerialPort::ResourceError)
                fail(pfd.revents & POLLHUP ? QStringLiteral("the device hung up")
                                           : m_port->errorString());
            m_port->clearError();
        }
        return;
    }
    // Tested after POLLIN, so bytes that came before a hang-up are still delivered.
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))
        fail(QStringLiteral("the device hung up"));
#endif
}

void OpenDevicePort(const QString& portField, const LinkTimeouts& timeouts,
                    const CancelToken* cancel)
{
    g_port.open(resolvePortName(portField), timeouts, cancel);
}
