#include "pendant.h"

#include "pendantserver.h"
#include "runboard.h"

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
    if (!address.isEmpty() && !host.setAddress(address)) {
        *error = QStringLiteral("\"%1\" is not an IP address").arg(address);
        return false;
    }
    options->address = host;
    options->port = static_cast<quint16>(number);
    return true;
}

Pendant::Pendant(RunBoard& board) : m_board(board) {}

Pendant::~Pendant()
{
    stop();
}

bool Pendant::start(const PendantOptions& options, QString* error)
{
    stop();
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("pendant"));
    m_thread->start();
    // The server is made on its thread: Qt's HTTP server keeps parts that are not its
    // children, and they stay on the thread they were made on.
    auto* anchor = new QObject;
    anchor->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, anchor, &QObject::deleteLater);
    PendantServer* server = nullptr;
    quint16 port = 0;
    QString why;
    QThread* thread = m_thread.get();
    QMetaObject::invokeMethod(
        anchor,
        [&] {
            server = new PendantServer(*this, m_board, options.code, options.english);
            QObject::connect(thread, &QThread::finished, server, &QObject::deleteLater);
            QObject::connect(server, &PendantServer::finished, server, [thread] { thread->quit(); });
            port = server->listen(options.address, options.port, &why);
            m_code = server->code();
        },
        Qt::BlockingQueuedConnection);
    if (!port) {
        m_thread->quit();
        m_thread->wait();
        m_thread.reset();
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(options.address.toString())
                     .arg(options.port)
                     .arg(why);
        return false;
    }
    m_server = server;
    m_address = options.address;
    m_wrongCodes = 0;
    QHostAddress shown = options.address;
    // Listening everywhere: the link names this machine by an address others can reach.
    if (shown == QHostAddress::Any || shown == QHostAddress::AnyIPv4 ||
        shown == QHostAddress::AnyIPv6) {
        shown = QHostAddress(QHostAddress::LocalHost);
        for (const QHostAddress& a : QNetworkInterface::allAddresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
                shown = a;
                break;
            }
    }
    m_url = QUrl(QStringLiteral("http://%1:%2/")
                     .arg(shown.protocol() == QAbstractSocket::IPv6Protocol
                              ? QLatin1Char('[') + shown.toString() + QLatin1Char(']')
                              : shown.toString())
                     .arg(port));
    m_board.setListener([server] { server->boardChanged(); });
    return true;
}

void Pendant::stop()
{
    if (!m_thread)
        return;
    m_board.setListener(nullptr);
    if (m_server)
        QMetaObject::invokeMethod(m_server, &PendantServer::shutdown, Qt::QueuedConnection);
    else
        m_thread->quit();
    m_thread->wait();
    m_thread.reset();
    m_server = nullptr;
}

void Pendant::setEnglish(bool english)
{
    if (m_server)
        QMetaObject::invokeMethod(m_server, [server = m_server, english] {
            server->setEnglish(english);
        });
}

QUrl Pendant::linkWithCode() const
{
    QUrl link = m_url;
    link.setFragment(QStringLiteral("code=") + m_code);
    return link;
}
