#include "seriallink.h"
#include "messages.h"

#include "canceltoken.h"
#include "failure.h"

#include <QFile>
#include <QSerialPort>
#include <algorithm>
#include <chrono>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

SerialLink::SerialLink() = default;
SerialLink::~SerialLink() = default;

namespace {
[[noreturn]] void refuse(const PortTarget& target, const QString& reason, const QString& hint = {})
{
    Failure f{ErrorKind::CannotOpenPort, target.display(), reason};
    f.hint = hint;
    throw KerflineError(f);
}

// The operator's words for why a device will not open.
QString reasonFor(int error)
{
    return error == ENOENT ? OperatorText::tr("no such device") : OperatorText::systemReason(error);
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};
} // namespace

QString permissionHint(const QString& device)
{
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return {};
    // The group is worth joining only when it may read and write the device.
    const group* g = ::getgrgid(st.st_gid);
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP) && g && g->gr_name)
        return OperatorText::tr("The device belongs to the group %1: add your user to it "
                                "(sudo usermod -aG %1 $USER) and log in again.")
            .arg(QString::fromLocal8Bit(g->gr_name));
    const passwd* owner = ::getpwuid(st.st_uid);
    const QString who = owner && owner->pw_name ? QString::fromLocal8Bit(owner->pw_name)
                                                : QString::number(st.st_uid);
    return OperatorText::tr("Only its owner %1 may read and write the device (mode %2): ask "
                            "whoever looks after this machine for access.")
        .arg(who, QStringLiteral("0%1").arg(st.st_mode & 07777, 3, 8, QLatin1Char('0')));
}

void SerialLink::open(const PortTarget& target, const LinkTimeouts& timeouts,
                      const CancelToken* cancel, LinkEvents* events)
{
    begin(target, timeouts, cancel, events);
    if (target.kind != PortTarget::Kind::Serial)
        refuse(target, target.problem.isEmpty() ? OperatorText::tr("it names no port") : target.problem,
               portFieldForms());

    // Opened by ourselves first: for the system's reason when the device will not open, and
    // for its flow control, which QSerialPort's open clears. Held until QSerialPort has the
    // device, so that letting it go is not the last close (that would drop DTR).
    const QByteArray path = QFile::encodeName(target.device);
    const int probe = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        const int error = errno;
        refuse(target, reasonFor(error),
               error == EACCES || error == EPERM ? permissionHint(target.device) : QString());
    }
    const FdCloser probeCloser{probe};
    termios before{};
    if (::tcgetattr(probe, &before) != 0)
        refuse(target, OperatorText::tr("not a serial port"));
    m_hardwareFlow = (before.c_cflag & CRTSCTS) != 0;

    auto port = std::make_unique<QSerialPort>();
    port->setPortName(target.device);
    // QSerialPort opens exclusively (a lock file and TIOCEXCL) and never creates the device.
    if (!port->open(QIODevice::ReadWrite)) {
        const auto error = port->error();
        refuse(target, error == QSerialPort::PermissionError ? OperatorText::tr("another program is using it")
                       : error == QSerialPort::DeviceNotFoundError ? OperatorText::tr("no such device")
                                                                   : port->errorString());
    }
    const bool configured = port->setBaudRate(QSerialPort::Baud9600) &&
                            port->setDataBits(QSerialPort::Data8) &&
                            port->setParity(QSerialPort::NoParity) &&
                            port->setStopBits(QSerialPort::OneStop) &&
                            port->setFlowControl(m_hardwareFlow ? QSerialPort::HardwareControl
                                                                : QSerialPort::NoFlowControl);
    if (!configured)
        refuse(target, OperatorText::tr("the line cannot be set to 9600 8N1: %1").arg(port->errorString()));
    m_port = std::move(port);
    makeLineRaw();
    // Bytes left from before this command must never be taken for its replies.
    m_port->clear(QSerialPort::AllDirections);
}

void SerialLink::makeLineRaw()
{
    // Frames carry every byte value: no software flow control, no translation, no echo.
    // Hardware flow control stays as the device had it before the open.
    const int fd = static_cast<int>(m_port->handle());
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR |
                                              ISTRIP | PARMRK);
        tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CRTSCTS)) |
                      (m_hardwareFlow ? static_cast<tcflag_t>(CRTSCTS) : tcflag_t(0));
        ::tcsetattr(fd, TCSANOW, &tio);
    }
}

void SerialLink::close()
{
    if (m_port) {
        m_port->close();
        m_port.reset();
    }
}

void SerialLink::write(QByteArrayView bytes)
{
    if (!m_port)
        fail(OperatorText::tr("the port is not open"));
    const qint64 n = bytes.size();
    if (m_port->write(bytes.data(), n) != n)
        fail(m_port->errorString());
    m_quiet.restart();
    const auto deadline = Clock::now() + milliseconds(m_timeouts.writeTotalMs(n));
    while (m_port->bytesToWrite() > 0) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            fail(OperatorText::tr("write timed out with %1 of %2 bytes sent")
                     .arg(n - m_port->bytesToWrite())
                     .arg(n));
        if (!m_port->waitForBytesWritten(static_cast<int>(std::min<qint64>(left.count(), 50)))) {
            const auto err = m_port->error();
            if (err != QSerialPort::NoError && err != QSerialPort::TimeoutError)
                fail(m_port->errorString());
            m_port->clearError();
        }
    }
}

qint64 SerialLink::readFrom(quint8* buffer, qint64 n, QByteArrayView start,
                          QByteArray* dropped)
{
    if (!m_port)
        fail(OperatorText::tr("the port is not open"));
    return readUnderTimeouts(
        buffer, n, start, dropped, m_timeouts, m_cancel, name(), m_quiet, m_events,
        [this](quint8* into, qint64 max) {
            const qint64 r = m_port->read(reinterpret_cast<char*>(into), max);
            if (r < 0)
                fail(m_port->errorString());
            return r;
        },
        [this](int ms) { waitForInput(ms); });
}

void SerialLink::discardInput()
{
    if (m_port)
        m_port->clear(QSerialPort::Input);
}

void SerialLink::waitForInput(int ms)
{
    // Poll the descriptor ourselves: after a hang-up QSerialPort's own wait returns at once
    // without data and without a useful error, and a read loop would spin.
    pollfd pfd{static_cast<int>(m_port->handle()), POLLIN, 0};
    const int rc = ::poll(&pfd, 1, ms);
    if (rc < 0) {
        if (errno == EINTR)
            return;
        fail(OperatorText::systemReason(errno));
    }
    if (rc == 0)
        return;
    if (pfd.revents & POLLIN) {
        if (!m_port->waitForReadyRead(0)) {
            const auto err = m_port->error();
            if (err == QSerialPort::ReadError || err == QSerialPort::ResourceError)
                fail(pfd.revents & POLLHUP ? OperatorText::tr("the device hung up")
                                           : m_port->errorString());
            m_port->clearError();
        }
        return;
    }
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))
        fail(OperatorText::tr("the device hung up"));
}
