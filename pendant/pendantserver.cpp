#include "pendantserver.h"

#include "messages.h"
#include "pendant.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {
using Status = QHttpServerResponder::StatusCode;
using Method = QHttpServerRequest::Method;

// Every answer: never cached, never framed by another site, types taken as sent.
void reply(QHttpServerResponder& r, Status status, const QByteArray& type, const QByteArray& body,
           const QList<std::pair<QByteArray, QByteArray>>& extra = {})
{
    r.writeStatusLine(status);
    r.writeHeader("Content-Type", type);
    r.writeHeader("Content-Length", QByteArray::number(body.size()));
    r.writeHeader("Cache-Control", "no-store");
    r.writeHeader("X-Content-Type-Options", "nosniff");
    r.writeHeader("X-Frame-Options", "DENY");
    r.writeHeader("Referrer-Policy", "no-referrer");
    r.writeHeader("Content-Security-Policy",
                  "default-src 'self'; img-src 'self' data:; style-src 'self'; "
                  "script-src 'self'; connect-src 'self'; frame-ancestors 'none'; "
                  "form-action 'self'; base-uri 'none'");
    for (const auto& [key, value] : extra)
        r.writeHeader(key, value);
    r.writeBody(body);
}

void replyJson(QHttpServerResponder& r, Status status, const QJsonObject& body,
               const QList<std::pair<QByteArray, QByteArray>>& extra = {})
{
    reply(r, status, "application/json", QJsonDocument(body).toJson(QJsonDocument::Compact),
          extra);
}

void refuse(QHttpServerResponder& r, Status status, const char* why)
{
    replyJson(r, status, {{QStringLiteral("error"), QLatin1String(why)}});
}

QJsonObject pageTexts()
{
    using OperatorText::tr;
    return {
        {QStringLiteral("title"), tr("kerfline pendant")},
        {QStringLiteral("code"), tr("Access code")},
        {QStringLiteral("open"), tr("Open")},
        {QStringLiteral("wrong"), tr("Wrong access code.")},
        {QStringLiteral("busy"), tr("Too many tries at once; wait a moment.")},
        {QStringLiteral("port"), tr("Port")},
        {QStringLiteral("records"), tr("Records")},
        {QStringLiteral("timeLeft"), tr("Time left")},
        {QStringLiteral("stop"), tr("Stop")},
        {QStringLiteral("stopping"), tr("Stopping...")},
        {QStringLiteral("lost"), tr("Connection lost; reconnecting...")},
        {QStringLiteral("log"), tr("Traffic")},
    };
}

QString stateText(const RunBoard::Snapshot& s)
{
    using OperatorText::tr;
    switch (s.state) {
    case RunBoard::State::Idle:
        return tr("Idle");
    case RunBoard::State::Running:
        return s.quietMs ? OperatorText::noReply(s.quietMs) : tr("Running");
    case RunBoard::State::Stopped:
        return tr("Stopped");
    case RunBoard::State::Failed:
        return tr("Failed");
    case RunBoard::State::Completed:
        return tr("Completed");
    }
    return {};
}

QByteArray resource(const QString& name)
{
    QFile f(QStringLiteral(":/pendant/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Watches one connection until it is handed to the WebSocket server or closed. The HTTP
// server may stop listening to a connection whose request it cannot parse, and leave it
// open: the deadline closes that one too.
class ConnectionGuard : public QObject {
public:
    ConnectionGuard(GuardedTcpServer& server, QTcpSocket* socket)
        : QObject(socket), m_server(server), m_socket(socket)
    {
        m_server.m_guards.push_back(this);
        // Connected before the HTTP server's own: counts what it is about to read.
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::onRead);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            m_unanswered = 0; // an answer went out: the next request starts afresh
            m_deadline.start(GuardedTcpServer::kIdleMs);
        });
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
        m_deadline.start(GuardedTcpServer::kIdleMs);
    }
    ~ConnectionGuard() override { std::erase(m_server.m_guards, this); }

    bool carries(const QHostAddress& address, quint16 port) const
    {
        return m_socket->peerPort() == port && m_socket->peerAddress().isEqual(address);
    }
    // Now a WebSocket's, which keeps limits of its own.
    void handedOver()
    {
        m_deadline.stop();
        disconnect(m_socket, nullptr, this, nullptr);
    }

private:
    void onRead()
    {
        if (m_unanswered == 0)
            m_deadline.start(GuardedTcpServer::kRequestMs);
        m_unanswered += m_socket->bytesAvailable();
        if (m_unanswered > GuardedTcpServer::kMaxRequestBytes ||
            m_socket->bytesToWrite() > GuardedTcpServer::kMaxUnreadAnswers) {
            m_socket->abort();
        }
    }

    GuardedTcpServer& m_server;
    QTcpSocket* m_socket;
    qint64 m_unanswered = 0;
    QTimer m_deadline;
};

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (static_cast<int>(m_guards.size()) >= kMaxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    new ConnectionGuard(*this, socket);
    addPendingConnection(socket);
}

void GuardedTcpServer::handedOver(const QHostAddress& address, quint16 port)
{
    for (ConnectionGuard* g : m_guards)
        if (g->carries(address, port)) {
            g->handedOver();
            return;
        }
}

PendantServer::PendantServer(Pendant& owner, RunBoard& board, const QString& code,
                             bool english)
    : m_owner(owner), m_english(english), m_board(board), m_access(code)
{
}

PendantServer::~PendantServer() = default;

quint16 PendantServer::listen(const QHostAddress& address, quint16 port)
{
    // Made here, on the server's thread: Qt's HTTP server keeps parts that are not its
    // children, and they stay on the thread they were made on.
    m_http = new QHttpServer(this);
    addRoutes();
    connect(m_http, &QAbstractHttpServer::newWebSocketConnection, this, &PendantServer::newPage);
    m_translator = new QTranslator(this);
    m_pushTimer = new QTimer(this);
    m_pushTimer->setSingleShot(true);
    connect(m_pushTimer, &QTimer::timeout, this, &PendantServer::push);
    connect(this, &PendantServer::changedSoon, this, &PendantServer::scheduleUpdate,
            Qt::QueuedConnection);
    m_slowTimer = new QTimer(this);
    m_slowTimer->setSingleShot(true);
    connect(m_slowTimer, &QTimer::timeout, this, &PendantServer::answerSlowed);
    m_grace = new QTimer(this);
    m_grace->setSingleShot(true);
    connect(m_grace, &QTimer::timeout, this, &PendantServer::finished);
    // Time left and the pages' connections move on even when the run is quiet.
    m_heartbeat = new QTimer(this);
    m_heartbeat->setInterval(1000);
    connect(m_heartbeat, &QTimer::timeout, this, [this] {
        for (auto& p : m_pages)
            p->ping();
        push();
    });
    m_sincePush.start();

    m_tcp = new GuardedTcpServer(this);
    // Room for a crowd arriving at once: the system would drop what overflows, and the
    // peers would try again only a second later.
    m_tcp->setListenBacklogSize(GuardedTcpServer::kMaxConnections);
    if (!m_tcp->listen(address, port)) {
        m_listenError = m_tcp->errorString();
        return 0;
    }
    m_http->bind(m_tcp);
    setEnglish(m_english);
    m_heartbeat->start();
    return m_tcp->serverPort();
}

void PendantServer::setEnglish(bool english)
{
    m_language.reset();
    m_english = english;
    // Each language's file translates the other's texts: the Chinese ones are written in
    // English, and the other way round.
    (void)m_translator->load(english ? QStringLiteral(":/translations/kerfline_en.qm")
                                     : QStringLiteral(":/translations/kerfline_zh.qm"));
    m_language.emplace(m_translator);
    m_lastPushed.clear();
    push();
}

void PendantServer::addRoutes()
{
    m_http->route(QStringLiteral("/"), Method::Get,
                  [this](const QHttpServerRequest&, Responder&& r) { page(r); });
    m_http->route(QStringLiteral("/pendant.js"), Method::Get,
                  [this](const QHttpServerRequest&, Responder&& r) {
                      asset(r, QStringLiteral("pendant.js"), "text/javascript; charset=utf-8");
                  });
    m_http->route(QStringLiteral("/pendant.css"), Method::Get,
                  [this](const QHttpServerRequest&, Responder&& r) {
                      asset(r, QStringLiteral("pendant.css"), "text/css; charset=utf-8");
                  });
    m_http->route(QStringLiteral("/api/login"), Method::Post,
                  [this](const QHttpServerRequest& q, Responder&& r) { login(q, std::move(r)); });
    m_http->route(QStringLiteral("/api/session"), Method::Get,
                  [this](const QHttpServerRequest& q, Responder&& r) { session(q, r); });
    m_http->route(QStringLiteral("/api/state"), Method::Get,
                  [this](const QHttpServerRequest& q, Responder&& r) { state(q, r); });
    m_http->route(QStringLiteral("/api/preview.png"), Method::Get,
                  [this](const QHttpServerRequest& q, Responder&& r) { preview(q, r); });
    m_http->route(QStringLiteral("/api/stop"), Method::Post,
                  [this](const QHttpServerRequest& q, Responder&& r) { stop(q, std::move(r)); });
    // The live updates. Qt's server takes a WebSocket upgrade only where a route matched, and
    // hands the connection over after the route: which must then write nothing. newPage()
    // checks the session. Asked for without the upgrade, it is refused.
    m_http->route(QStringLiteral("/api/live"), Method::Get,
                  [this](const QHttpServerRequest& q, Responder&& r) {
                      if (q.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
                          return;
                      if (!sessionOf(q))
                          refuse(r, Status::Unauthorized, "the access code is needed");
                      else
                          refuse(r, Status::BadRequest, "a WebSocket is needed");
                  });
}

void PendantServer::page(Responder& r)
{
    QByteArray html = resource(QStringLiteral("index.html"));
    // The texts go in as data; '<' escaped so nothing in them can close the element.
    QByteArray texts = QJsonDocument(pageTexts()).toJson(QJsonDocument::Compact);
    texts.replace('<', "\\u003c");
    html.replace("{{lang}}", m_english ? "en" : "zh-CN");
    html.replace("{{texts}}", texts);
    reply(r, Status::Ok, "text/html; charset=utf-8", html);
}

void PendantServer::asset(Responder& r, const QString& name, const QByteArray& type)
{
    reply(r, Status::Ok, type, resource(name));
}

const PendantAccess::Session* PendantServer::sessionOf(const QHttpServerRequest& request) const
{
    return m_access.session(request.value("Cookie"));
}

void PendantServer::login(const QHttpServerRequest& request, Responder&& r)
{
    // Wrong codes wait out a delay; past a handful waiting at once, the rest are turned away
    // unread, so guessing goes no faster with more connections.
    if (static_cast<int>(m_slowed.size()) >= kMaxSlowedAnswers) {
        refuse(r, Status::TooManyRequests, "too many tries at once");
        return;
    }
    // A form's body: '+' stands for a space.
    QByteArray body = request.body();
    body.replace('+', ' ');
    const QString code = QUrlQuery(QString::fromUtf8(body))
                             .queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (const auto s = m_access.login(code)) {
        const QByteArray cookie = QByteArray(PendantAccess::kCookieName) + '=' + s->id +
                                  "; Path=/; HttpOnly; SameSite=Strict";
        replyJson(r, Status::Ok, {{QStringLiteral("csrf"), QString::fromLatin1(s->csrf)}},
                  {{"Set-Cookie", cookie}});
        return;
    }
    const qint64 wrong = ++m_owner.m_wrongCodes;
    if (m_owner.m_noteSink)
        m_owner.m_noteSink(QStringLiteral("pendant: a wrong access code from %1 (%2 so far)")
                               .arg(request.remoteAddress().toString())
                               .arg(wrong));
    Slowed slowed{QElapsedTimer(), r.socket(), std::make_unique<Responder>(std::move(r))};
    slowed.since.start();
    m_slowed.push_back(std::move(slowed));
    if (!m_slowTimer->isActive())
        m_slowTimer->start(kWrongCodeDelayMs);
}

void PendantServer::answerSlowed()
{
    while (!m_slowed.empty() && m_slowed.front().since.elapsed() >= kWrongCodeDelayMs) {
        Slowed& s = m_slowed.front();
        if (s.socket)
            refuse(*s.responder, Status::Forbidden, "wrong access code");
        m_slowed.pop_front();
    }
    if (!m_slowed.empty())
        m_slowTimer->start(
            static_cast<int>(std::max<qint64>(0, kWrongCodeDelayMs - m_slowed.front().since.elapsed())));
}

void PendantServer::session(const QHttpServerRequest& request, Responder& r)
{
    if (const auto* s = sessionOf(request))
        replyJson(r, Status::Ok, {{QStringLiteral("csrf"), QString::fromLatin1(s->csrf)}});
    else
        refuse(r, Status::Unauthorized, "the access code is needed");
}

void PendantServer::state(const QHttpServerRequest& request, Responder& r)
{
    if (!sessionOf(request)) {
        refuse(r, Status::Unauthorized, "the access code is needed");
        return;
    }
    reply(r, Status::Ok, "application/json", stateJson());
}

void PendantServer::preview(const QHttpServerRequest& request, Responder& r)
{
    if (!sessionOf(request)) {
        refuse(r, Status::Unauthorized, "the access code is needed");
        return;
    }
    const QByteArray png = previewPng();
    if (png.isEmpty())
        refuse(r, Status::NotFound, "no job to show");
    else
        reply(r, Status::Ok, "image/png", png);
}

void PendantServer::stop(const QHttpServerRequest& request, Responder&& r)
{
    const auto* s = sessionOf(request);
    if (!s) {
        refuse(r, Status::Unauthorized, "the access code is needed");
        return;
    }
    if (!PendantAccess::csrfMatches(*s, request.value("X-CSRF-Token"))) {
        refuse(r, Status::Forbidden, "the request's token is missing or wrong");
        return;
    }
    if (!m_board.requestStop()) {
        replyJson(r, Status::Conflict, QJsonDocument::fromJson(stateJson()).object());
        return;
    }
    // Answered once the run has ended, which the board tells as a change.
    QPointer<QTcpSocket> socket = r.socket();
    m_stops.emplace_back(socket, std::make_unique<Responder>(std::move(r)));
    answerStops();
}

void PendantServer::answerStops()
{
    if (m_stops.empty() || m_board.snapshot().state == RunBoard::State::Running)
        return;
    const QByteArray body = stateJson();
    for (auto& [socket, responder] : m_stops)
        if (socket) {
            reply(*responder, Status::Ok, "application/json", body);
            socket->flush();
        }
    m_stops.clear();
}

void PendantServer::boardChanged()
{
    if (!m_pushQueued.exchange(true))
        emit changedSoon();
}

void PendantServer::scheduleUpdate()
{
    m_pushQueued = false;
    answerStops();
    if (!m_pushTimer->isActive())
        m_pushTimer->start(static_cast<int>(std::max<qint64>(0, kPushIntervalMs - m_sincePush.elapsed())));
}

QByteArray PendantServer::stateJson()
{
    const RunBoard::Snapshot s = m_board.snapshot();
    const RunCounts& c = s.run.counts;
    QJsonArray log;
    for (const QString& line : s.log)
        log.append(line);
    const QJsonObject o{
        {QStringLiteral("version"), static_cast<qint64>(s.version)},
        {QStringLiteral("state"), QLatin1String(stateName(s.state))},
        {QStringLiteral("stateText"), stateText(s)},
        {QStringLiteral("job"), s.command.isCut ? QFileInfo(s.command.jobPath).fileName() : QString()},
        {QStringLiteral("port"), s.command.port},
        {QStringLiteral("done"), c.done()},
        {QStringLiteral("total"), c.total},
        {QStringLiteral("records"), c.total > 0 ? OperatorText::tr("%1 of %2")
                                                      .arg(OperatorText::number(c.done()),
                                                           OperatorText::number(c.total))
                                                : QString()},
        {QStringLiteral("timeLeft"),
         s.msLeft >= 0 ? OperatorText::duration((s.msLeft + 999) / 1000) : QString()},
        {QStringLiteral("quietS"), s.quietMs / 1000},
        {QStringLiteral("endReport"),
         s.run.ended ? OperatorText::endReport(s.run.outcome) : QString()},
        {QStringLiteral("log"), log},
        {QStringLiteral("preview"), s.command.isCut},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void PendantServer::push()
{
    m_sincePush.restart();
    if (m_pages.empty())
        return;
    const QByteArray json = stateJson();
    if (json == m_lastPushed)
        return;
    m_lastPushed = json;
    const QString text = QString::fromUtf8(json);
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        QWebSocket& ws = **it;
        // A page that does not take its updates is not kept waiting for.
        if (ws.state() != QAbstractSocket::ConnectedState ||
            ws.bytesToWrite() > kMaxUnsentUpdates) {
            it = dropPage(it);
            continue;
        }
        ws.sendTextMessage(text);
        ++it;
    }
}

std::vector<std::unique_ptr<QWebSocket>>::iterator
PendantServer::dropPage(std::vector<std::unique_ptr<QWebSocket>>::iterator it)
{
    QWebSocket* ws = it->release();
    ws->disconnect(this);
    ws->abort();
    ws->deleteLater();
    return m_pages.erase(it);
}

void PendantServer::newPage()
{
    while (m_http->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = m_http->nextPendingWebSocketConnection();
        const QNetworkRequest request = ws->request();
        // The session's cookie, and a page of this server: not another site's script.
        const QUrl origin(ws->origin());
        const QByteArray host = request.rawHeader("Host");
        const bool sameOrigin = origin.isValid() &&
                                origin.authority().toUtf8().compare(host, Qt::CaseInsensitive) == 0;
        if (ws->requestUrl().path() != QLatin1String("/api/live") || !sameOrigin ||
            !m_access.session(request.rawHeader("Cookie"))) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated);
            ws.release()->deleteLater();
            continue;
        }
        m_tcp->handedOver(ws->peerAddress(), ws->peerPort());
        ws->setMaxAllowedIncomingFrameSize(1024);
        ws->setMaxAllowedIncomingMessageSize(1024);
        QWebSocket* raw = ws.get();
        connect(raw, &QWebSocket::disconnected, this, [this, raw] {
            for (auto it = m_pages.begin(); it != m_pages.end(); ++it)
                if (it->get() == raw) {
                    it->release()->deleteLater();
                    m_pages.erase(it);
                    return;
                }
        });
        if (m_pages.size() >= kMaxPages)
            dropPage(m_pages.begin());
        raw->sendTextMessage(QString::fromUtf8(stateJson()));
        m_pages.push_back(std::move(ws));
    }
}

QByteArray PendantServer::previewPng()
{
    const RunBoard::Snapshot s = m_board.snapshot();
    if (!s.command.isCut)
        return {};
    const RunBoard::Command& c = s.command;
    const bool sameJob = m_picture && c.jobPath == m_pictureOf.jobPath && c.size == m_pictureOf.size &&
                         c.startAt == m_pictureOf.startAt;
    // A few images a second at most, however many pages ask.
    if (sameJob && (s.version == m_pngVersion ||
                    (m_sincePng.isValid() && m_sincePng.elapsed() < kPreviewIntervalMs)))
        return m_png;
    constexpr QSize kSize(640, 480);
    if (!sameJob) {
        PictureRequest request;
        request.path = c.jobPath;
        request.size = c.size;
        request.fromRecord = c.startAt;
        request.area = PicturePainter::areaFor(kSize).size();
        m_picture = buildPicture(request);
        m_pictureOf = c;
    }
    const PictureState state = runPictureState(s.run, c.bladeEnter);
    QBuffer buffer(&m_png);
    m_png.clear();
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(paintWholeJob(m_picture, kSize, state));
    m_pngVersion = s.version;
    m_sincePng.restart();
    return m_png;
}

void PendantServer::shutdown()
{
    m_heartbeat->stop();
    m_pushTimer->stop();
    if (m_tcp)
        m_tcp->close();
    answerStops();
    push();
    // The last state and the closing handshake go out before the thread ends: it ends when
    // every page has gone, or after a grace period for those that do not answer.
    for (auto& ws : m_pages) {
        connect(ws.get(), &QWebSocket::disconnected, this, [this] {
            if (std::all_of(m_pages.begin(), m_pages.end(), [](const auto& p) {
                    return p->state() == QAbstractSocket::UnconnectedState;
                }))
                emit finished();
        });
        ws->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
    if (m_pages.empty())
        emit finished();
    else
        m_grace->start(kShutdownGraceMs);
}
