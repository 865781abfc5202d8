/*
 * Reads the pendant's address and code settings, and runs one PendantServer at a time on a QThread
 * of its own. start() has the server listen on that thread and waits for the port. stop() first
 * cuts the two ways the run reaches the server, the board's listener and m_todayServer, then shuts
 * it down and parks its thread in m_closing. Most requests to a running server are queued to its
 * thread; boardChanged() is called directly, since it only raises a flag and emits a queued
 * signal.
 */
#include "pendant.h"

#include "access.h"
#include "pendantserver.h"
#include "runmodel.h"

#include <algorithm>
#include <QFile>
#include <QNetworkInterface>
#include <QThread>

bool PendantOptions::parseListen(const QString& text, PendantOptions* options, QString* error)
{
    QString address;
    QString port = text;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QStringLiteral("]:"));
        if (close < 0) {
            *error = QStringLiteral("\"%1\" is not [ADDRESS]:PORT").arg(text);
            return false;
        }
        // For "[::1]:8080" close is 4: the address is the 3 characters from 1, "::1", and the port
        // starts at 6.
        address = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else if (text.count(QLatin1Char(':')) == 1) {
        address = text.section(QLatin1Char(':'), 0, 0);
        port = text.section(QLatin1Char(':'), 1);
    } else if (text.contains(QLatin1Char(':'))) {
        *error = QStringLiteral("an IPv6 address goes in brackets: [%1]:PORT").arg(text);
        return false;
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number > 65535) {
        *error = QStringLiteral("\"%1\" is not a port number (0 to 65535)").arg(port);
        return false;
    }
    QHostAddress host(QHostAddress::LocalHost);
    // Four numbers or an IPv6 address: "1.2.3" would be taken for 1.2.0.3.
    const bool wellFormed = address.contains(QLatin1Char(':')) || address.count(QLatin1Char('.')) == 3;
    // An empty address, as in "8080" or ":8080", keeps the loopback default; otherwise
    // setAddress() fills host as part of the test.
    if (!address.isEmpty() && (!wellFormed || !host.setAddress(address))) {
        *error = QStringLiteral("\"%1\" is not an IP address").arg(address);
        return false;
    }
    // Every address, IPv4 and IPv6 alike, so that every link printed for it works.
    if (host == QHostAddress::AnyIPv6)
        host = QHostAddress(QHostAddress::Any);
    // Written only once everything has parsed, so a refused text leaves the caller's options as
    // they were.
    options->address = host;
    options->port = static_cast<quint16>(number);
    return true;
}

QString PendantOptions::codeProblem(const QString& code)
{
    return PendantAccess::codeProblem(code);
}

bool PendantOptions::codeFrom(const QString& file, const QString& given, QString* code, QString* error)
{
    if (!file.isEmpty()) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the code from %1: %2").arg(file, f.errorString());
            return false;
        }
        *code = QString::fromUtf8(f.readLine()).trimmed();
        // A named file that is empty is an error: neither the environment nor the given code steps
        // in for it.
        if (code->isEmpty()) {
            *error = QStringLiteral("%1 holds no code: write the code on its first line").arg(file);
            return false;
        }
        return true;
    }
    const QString fromEnvironment = qEnvironmentVariable("KERFLINE_PENDANT_CODE");
    *code = fromEnvironment.isEmpty() ? given : fromEnvironment;
    return true;
}

QString PendantOptions::hostAndPort(const QHostAddress& address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

Pendant::Pendant(RunModel& board) : m_board(board) {}

Pendant::~Pendant()
{
    // Parks a server still running in m_closing too, so the loop waits for it: destroying a
    // QThread that still runs is fatal.
    stop();
    // The servers closing still use the board and this: at most their grace period.
    for (const auto& t : m_closing)
        t->wait();
}

bool Pendant::start(const PendantOptions& options, QString* error)
{
    stop();
    // The earlier server is already stopped here, so a refused code leaves nothing serving, but
    // m_code keeps its old value.
    if (!options.code.isEmpty()) {
        if (const QString problem = PendantOptions::codeProblem(options.code); !problem.isEmpty()) {
            *error = problem;
            return false;
        }
        m_code = PendantAccess::normalised(options.code);
    } else if (m_code.isEmpty()) {
        m_code = PendantAccess::randomCode();
    }
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("pendant"));
    // Made without a parent, because Qt moves no object that has one to another thread; it is
    // deleted when its thread finishes.
    auto* server = new PendantServer(*this, m_board, m_code, options.english, options.limits);
    server->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, server, &QObject::deleteLater);
    // Direct, so quit() runs on the server's thread: queued, it would need the event loop of the
    // thread that made the QThread, which the destructor blocks in wait().
    QObject::connect(server, &PendantServer::finished, m_thread.get(), &QThread::quit,
                     Qt::DirectConnection);
    m_thread->start();
    quint16 port = 0;
    QMetaObject::invokeMethod(server, "listen", Qt::BlockingQueuedConnection,
                              Q_RETURN_ARG(quint16, port), Q_ARG(QHostAddress, options.address),
                              Q_ARG(quint16, options.port));
    // Read before the thread may quit, which deletes the server.
    const QString why = server->listenError();
    if (!port) {
        m_thread->quit();
        m_thread->wait();
        m_thread.reset();
        *error = QStringLiteral("cannot listen on %1: %2")
                     .arg(PendantOptions::hostAndPort(options.address, options.port), why);
        return false;
    }
    m_server = server;
    m_address = options.address;
    m_wrongCodes = 0;
    QHostAddress shown = options.address;
    // Listening everywhere: the link names this machine by an address others can reach.
    if (shown == QHostAddress::Any || shown == QHostAddress::AnyIPv4) {
        shown = QHostAddress(QHostAddress::LocalHost);
        for (const QHostAddress& a : QNetworkInterface::allAddresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
                shown = a;
                break;
            }
    }
    // The port listen() returned, since options.port may be 0.
    m_url = QUrl(QStringLiteral("http://%1/").arg(PendantOptions::hostAndPort(shown, port)));
    m_listener = m_board.addListener([server] { server->boardChanged(); });
    {
        std::lock_guard lock(m_todayMutex);
        m_todayServer = server;
    }
    return true;
}

void Pendant::stop()
{
    if (!m_thread)
        return;
    // From here on the run reaches the server no more, and no call into it is under way.
    m_board.removeListener(m_listener);
    m_listener = 0;
    {
        // Waits out a showToday() that is just calling the server.
        std::lock_guard lock(m_todayMutex);
        m_todayServer = nullptr;
    }
    // Listening ends before this returns, so the port is free again; the pages' last word and
    // their closing go on without the caller, who never waits on a browser.
    bool ended = false;
    // True means no page was open and finished() will not come, so the thread is quit here;
    // otherwise the server emits it after the last page or the grace period.
    QMetaObject::invokeMethod(m_server, "shutdown", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, ended));
    if (ended)
        m_thread->quit();
    m_server = nullptr;
    {
        std::lock_guard lock(m_devicesMutex);
        m_devices.clear();
    }
    std::erase_if(m_closing, [](const auto& t) { return t->isFinished(); });
    // The move leaves m_thread null, so another stop() returns at once.
    m_closing.push_back(std::move(m_thread));
}

bool Pendant::isClosing() const
{
    // Finished threads stay in the list until a later stop(), so its being non-empty proves
    // nothing.
    return std::any_of(m_closing.begin(), m_closing.end(), [](const auto& t) { return !t->isFinished(); });
}

std::vector<Pendant::Device> Pendant::devices() const
{
    std::lock_guard lock(m_devicesMutex);
    return m_devices;
}

void Pendant::signOut(quint64 number)
{
    if (m_server)
        QMetaObject::invokeMethod(m_server, "signOut", Qt::QueuedConnection, Q_ARG(quint64, number));
}

void Pendant::showToday(std::vector<PendantRun> runs)
{
    std::lock_guard lock(m_todayMutex);
    // An unchanged list wakes nobody; a new one is kept even with no server, for the next to show.
    if (runs == m_today)
        return;
    m_today = std::move(runs);
    if (m_todayServer)
        m_todayServer->boardChanged();
}

void Pendant::setEnglish(bool english)
{
    // Lasts for this server only: the next start() takes the language from its options.
    if (m_server)
        QMetaObject::invokeMethod(m_server, "setEnglish", Qt::QueuedConnection,
                                  Q_ARG(bool, english));
}

QUrl Pendant::linkWithCode() const
{
    QUrl link = m_url;
    link.setFragment(QStringLiteral("code=") + m_code);
    return link;
}
