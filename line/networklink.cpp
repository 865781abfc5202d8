#include "networklink.h"
#include "messages.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

NetworkLink::NetworkLink() = default;
NetworkLink::~NetworkLink()
{
    close();
}

void NetworkLink::refuse(const QString& reason)
{
    const QString shown = name();
    close();
    throw KerflineError({ErrorKind::CannotOpenPort, shown, reason});
}

void NetworkLink::open(const PortTarget& target, const LinkTimeouts& timeouts,
                       const CancelToken* cancel, LinkEvents* events)
{
    begin(target, timeouts, cancel, events);
    m_telnet = target.kind == PortTarget::Kind::Rfc2217;
    m_telnetClient = TelnetClient();
    m_data.clear();
    m_settingUp = true;
    m_beforeFirstFrame = true;
    if (!target.isNetwork())
        refuse(OperatorText::tr("it names no network port"));
    connectToServer();
    if (m_telnet)
        setUpComPort();
    else
        settle();
    m_settingUp = false;
}

void NetworkLink::settle()
{
    // What a raw server says as it connects is no reply to anything: a moment to let it come,
    // and it goes, as a serial port drops what it held before a command.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kSettleMs) {
        if (m_cancel && m_cancel->requested()) {
            const QString shown = name();
            close();
            throw KerflineError({ErrorKind::Stopped, shown, QString()});
        }
        m_socket->waitForReadyRead(static_cast<int>(
            std::clamp<qint64>(kSettleMs - clock.elapsed(), 1, kCancelSliceMs)));
        if (!takeIncoming())
            refuse(OperatorText::tr("the server closed the connection"));
    }
    m_data.clear();
}

void NetworkLink::connectToServer()
{
    m_socket = std::make_unique<QTcpSocket>();
    // The name is looked up and the connection made on a local event loop, which looks at the
    // clock and the stop request between events.
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer clock;
    bool late = false, stopped = false;
    QObject::connect(m_socket.get(), &QTcpSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        stopped = m_cancel && m_cancel->requested();
        late = clock.elapsed() >= m_timeouts.connectMs;
        if (stopped || late)
            loop.quit();
    });
    clock.start();
    tick.start(kCancelSliceMs);
    m_socket->connectToHost(m_target.device, m_target.port);
    if (m_socket->state() != QAbstractSocket::ConnectedState &&
        m_socket->error() == QAbstractSocket::UnknownSocketError)
        loop.exec();
    tick.stop();
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        // Frames go out at once, not held back to be merged.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Bounded, so that a server sending without end is held back by TCP, not kept here.
        m_socket->setReadBufferSize(kMaxPending * 16);
        return;
    }
    if (stopped) {
        const QString shown = name();
        close();
        throw KerflineError({ErrorKind::Stopped, shown, QString()});
    }
    if (late)
        refuse(OperatorText::tr("no connection within %1 s").arg(m_timeouts.connectMs / 1000.0));
    switch (m_socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        refuse(OperatorText::tr("the server refused the connection"));
    case QAbstractSocket::HostNotFoundError:
        refuse(OperatorText::tr("no host of that name was found"));
    case QAbstractSocket::NetworkError:
        refuse(OperatorText::tr("the network cannot reach it"));
    default:
        refuse(m_socket->errorString());
    }
}

void NetworkLink::setUpComPort()
{
    using T = TelnetClient;
    QElapsedTimer clock;
    clock.start();
    // Waits, as long as a connection may take, until the server has answered.
    // lateText: what to say when the server has not answered in time, with %1 the seconds.
    auto awaitServer = [&](auto done, const char* lateText) {
        while (!done()) {
            if (m_cancel && m_cancel->requested()) {
                const QString shown = name();
                close();
                throw KerflineError({ErrorKind::Stopped, shown, QString()});
            }
            if (m_telnetClient.comPortRefused())
                refuse(OperatorText::tr("the server does not offer RFC 2217 (the COM port option)"));
            if (clock.elapsed() >= m_timeouts.connectMs)
                refuse(OperatorText::tr(lateText).arg(m_timeouts.connectMs / 1000.0));
            m_socket->waitForReadyRead(kCancelSliceMs);
            if (!takeIncoming())
                refuse(OperatorText::tr("the server closed the connection"));
        }
    };
    m_socket->write(m_telnetClient.greeting());
    awaitServer([&] { return m_telnetClient.comPortAgreed(); },
                QT_TRANSLATE_NOOP("kerfline", "the server did not agree to the COM port option within %1 s"));

    // 9600 baud, 8 data bits, no parity (1), one stop bit (1), as on a local port.
    const std::pair<quint8, quint32> settings[] = {
        {T::kSetBaudRate, 9600}, {T::kSetDataSize, 8}, {T::kSetParity, 1}, {T::kSetStopSize, 1}};
    for (auto [command, value] : settings)
        m_socket->write(T::comPortCommand(command, value));
    awaitServer([&] {
        for (auto [command, value] : settings)
            if (m_telnetClient.reported(command + 100) < 0)
                return false;
        return true;
    }, QT_TRANSLATE_NOOP("kerfline", "the server did not confirm 9600 8N1 within %1 s"));
    for (auto [command, value] : settings)
        if (m_telnetClient.reported(command + 100) != value)
            refuse(OperatorText::tr("the server did not set the line to 9600 8N1 (command %1: %2)")
                       .arg(QString::number(command),
                            QString::number(m_telnetClient.reported(command + 100))));
    m_data.clear(); // nothing sent before the line was set up is a reply
}

void NetworkLink::close()
{
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
}

bool NetworkLink::takeIncoming()
{
    const QByteArray in = m_socket->readAll();
    if (!in.isEmpty()) {
        if (m_telnet) {
            QByteArray answer;
            const bool ok = m_telnetClient.feed(in, m_data, answer);
            if (!answer.isEmpty())
                m_socket->write(answer);
            if (!ok) {
                if (m_settingUp)
                    refuse(m_telnetClient.error());
                fail(m_telnetClient.error());
            }
        } else {
            m_data += in;
        }
        // A server that floods us costs a bounded amount: what a reply needs is at the end,
        // and anything older than that is no reply to the frame awaited.
        if (m_data.size() > kMaxPending)
            m_data.remove(0, m_data.size() - kMaxPending);
    }
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void NetworkLink::write(QByteArrayView bytes)
{
    if (!m_socket)
        fail(OperatorText::tr("the port is not open"));
    // Nothing that came before the command's first frame can be its reply.
    if (std::exchange(m_beforeFirstFrame, false))
        discardInput();
    const QByteArray wire = m_telnet ? TelnetClient::escape(bytes) : bytes.toByteArray();
    if (m_socket->write(wire) != wire.size())
        fail(m_socket->errorString());
    m_quiet.restart();
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = m_timeouts.writeTotalMs(bytes.size());
    while (m_socket->bytesToWrite() > 0) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            fail(OperatorText::tr("the connection was closed"));
        if (clock.elapsed() >= limit)
            fail(OperatorText::tr("write timed out with %1 bytes not sent").arg(m_socket->bytesToWrite()));
        m_socket->waitForBytesWritten(static_cast<int>(std::min<qint64>(limit - clock.elapsed(), 50)));
    }
}

qint64 NetworkLink::readFrom(quint8* buffer, qint64 n, QByteArrayView start,
                          QByteArray* dropped)
{
    if (!m_socket)
        fail(OperatorText::tr("the port is not open"));
    return readUnderTimeouts(
        buffer, n, start, dropped, m_timeouts, m_cancel, name(), m_quiet, m_events,
        [this](quint8* into, qint64 max) {
            const bool connected = takeIncoming();
            const qint64 r = std::min<qint64>(max, m_data.size());
            std::copy_n(m_data.constData(), r, reinterpret_cast<char*>(into));
            m_data.remove(0, r);
            if (r == 0 && !connected)
                fail(OperatorText::tr("the connection was closed"));
            return r;
        },
        [this](int ms) { m_socket->waitForReadyRead(ms); });
}

void NetworkLink::discardInput()
{
    if (!m_socket)
        return;
    m_socket->waitForReadyRead(0);
    takeIncoming();
    m_data.clear();
}
