#include "pendantserver.h"

#include "gate.h"
#include "messages.h"
#include "pendant.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopedValueRollback>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {
void replyJson(QHttpServerResponder& r, Status status, const QJsonObject& body, const Headers& extra = {})
{
    reply(r, status, "application/json", QJsonDocument(body).toJson(QJsonDocument::Compact), extra);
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
        {QStringLiteral("signOut"), tr("Sign out")},
        {QStringLiteral("today"), tr("Today")},
    };
}

QByteArray resource(const QString& name)
{
    QFile f(QStringLiteral(":/pendant/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The token a request carries: in its header, or for what a page cannot give headers to (an
// image, a WebSocket) in its query.
QByteArray tokenOf(const QHttpServerRequest& request)
{
    QByteArray header = request.value("X-CSRF-Token");
    if (!header.isEmpty())
        return header;
    return QUrlQuery(request.url()).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toLatin1();
}
} // namespace

PendantServer::PendantServer(Pendant& owner, RunModel& board, const QString& code, bool english,
                             const PendantLimits& limits)
    : m_owner(owner), m_english(english), m_board(board), m_limits(limits), m_access(code)
{
    m_access.setIdleLimit(limits.sessionIdleMs);
}

PendantServer::~PendantServer() = default;

quint16 PendantServer::listen(const QHostAddress& address, quint16 port)
{
    // Made here, on the server's thread: Qt's HTTP server keeps parts that are not its
    // children, and they stay on the thread they were made on.
    m_http = new PendantHttp([this](const QHttpServerRequest& q, QTcpSocket* s) { return handle(q, s); }, this);
    connect(m_http, &QAbstractHttpServer::newWebSocketConnection, this, &PendantServer::newPage);
    m_answers = new Answers;
    m_answers->setParent(this);
    m_translator = new QTranslator(this);
    m_pushTimer = new QTimer(this);
    m_pushTimer->setSingleShot(true);
    connect(m_pushTimer, &QTimer::timeout, this, &PendantServer::push);
    connect(this, &PendantServer::changedSoon, this, &PendantServer::scheduleUpdate,
            Qt::QueuedConnection);
    m_grace = new QTimer(this);
    m_grace->setSingleShot(true);
    connect(m_grace, &QTimer::timeout, this, &PendantServer::end);
    // Time left and the pages' connections move on even when the run is quiet.
    m_heartbeat = new QTimer(this);
    m_heartbeat->setInterval(1000);
    connect(m_heartbeat, &QTimer::timeout, this, [this] {
        for (const QPointer<QWebSocket>& page : pageSockets())
            if (page)
                page->ping();
        push();
        tellDevices();
    });
    // Sessions in use live on; the others end after their idle time, with their pages.
    m_expiry = new QTimer(this);
    m_expiry->setInterval(std::chrono::milliseconds(m_limits.expiryCheckMs));
    connect(m_expiry, &QTimer::timeout, this, [this] {
        for (const Page& p : m_pages)
            m_access.touch(p.session);
        endSessions(m_access.expire());
    });
    m_tellWrong = new QTimer(this);
    m_tellWrong->setSingleShot(true);
    connect(m_tellWrong, &QTimer::timeout, this, &PendantServer::tellWrongCodes);
    m_sincePush.start();

    m_gate = new ConnectionGate(m_limits, this);
    // Room for a crowd arriving at once: the system would drop what overflows, and the
    // peers would try again only a second later.
    m_gate->setListenBacklogSize(ConnectionGate::kMaxConnections);
    if (!m_gate->listen(address, port)) {
        m_listenError = m_gate->errorString();
        return 0;
    }
    m_http->bind(m_gate);
    const quint16 listening = m_gate->serverPort();
    m_hosts = HostNames(address, listening);
    m_gate->readRequestLines(m_hosts);
    // A cookie of this pendant's own: another on the same host keeps its sessions.
    m_access.setCookieName("kerfline-" + QByteArray::number(listening));
    setEnglish(m_english);
    m_heartbeat->start();
    m_expiry->start();
    return listening;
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

bool PendantServer::sameOrigin(const QHttpServerRequest& request) const
{
    // A browser says where a request's page came from; one of another site is refused. A
    // request without an Origin is no cross-site one (browsers send it for those).
    const QByteArray origin = request.value("Origin");
    if (origin.isEmpty())
        return true;
    const QUrl url(QString::fromLatin1(origin));
    return url.isValid() && url.authority().toLatin1().compare(request.value("Host"), Qt::CaseInsensitive) == 0;
}

namespace {
// What makes a request's length uncertain: a proxy in front of the pendant might read it
// otherwise and pass the rest on as a request of its own (request smuggling). Null when
// there is nothing.
const char* framingProblem(const QHttpServerRequest& request)
{
    QByteArray length, coding;
    int lengths = 0, codings = 0;
    for (const auto& [name, value] : request.headers()) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            if (lengths++ && value.trimmed() != length)
                return "two different lengths";
            length = value.trimmed();
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            ++codings;
            coding = value.trimmed();
        }
    }
    if (codings && lengths)
        return "both a length and a transfer coding";
    if (codings > 1 || (codings && coding.compare("chunked", Qt::CaseInsensitive) != 0))
        return "a transfer coding other than chunked";
    return nullptr;
}

// An upgrade to a WebSocket, as Qt's server tells one: it hands the connection over when
// handle() says true to it, and closes it otherwise.
bool webSocketUpgrade(const QHttpServerRequest& request)
{
    return request.value("Connection").toLower().contains("upgrade") &&
           request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

// Whether Connection names this token, as one of its comma-separated options.
bool connectionSays(const QHttpServerRequest& request, const QByteArray& token)
{
    for (const QByteArray& option : request.value("Connection").split(','))
        if (option.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
} // namespace

bool PendantServer::handle(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Refused, an upgrade is closed: it must never be handed over.
    const bool upgrading = webSocketUpgrade(request);
    // A connection that said its last request, or broke the framing, is answered no more.
    if (m_answers->closing(socket))
        return !upgrading;
    QHttpServerResponder r = PendantHttp::responder(request, socket);
    const char* framing = framingProblem(request);
    if (!framing && m_gate->namedAnotherHost(socket))
        framing = "a target naming another host";
    if (framing) {
        m_answers->closeAfter(socket);
        m_answers->now(std::move(r), [framing](QHttpServerResponder& w) {
            refuse(w, Status::BadRequest, framing, {{"Connection", "close"}});
        });
        return !upgrading;
    }
    // HTTP/1.1 keeps a connection unless told to close it; HTTP/1.0 closes it unless told
    // to keep it.
    if (connectionSays(request, "close") ||
        (m_gate->speaksHttp10(socket) && !connectionSays(request, "keep-alive")))
        m_answers->closeAfter(socket);
    // A page that reached the pendant by a name of its own (DNS rebinding) gets nothing, not
    // even a look at a code.
    if (!m_hosts.allows(request.value("Host"))) {
        m_answers->now(std::move(r), [](QHttpServerResponder& w) {
            refuse(w, Status::MisdirectedRequest, "not a name this pendant listens by");
        });
        return !upgrading;
    }
    const QString path = request.url().path();
    const Method method = request.method();
    if (upgrading) {
        if (path == QLatin1String("/api/live"))
            return upgrade(request, socket);
        m_answers->now(std::move(r), [](QHttpServerResponder& w) { refuse(w, Status::NotFound, "no such page"); });
        return false;
    }

    struct Route {
        const char* path;
        Method method;
    };
    static const Route routes[] = {
        {"/", Method::Get},          {"/pendant.js", Method::Get}, {"/pendant.css", Method::Get},
        {"/api/login", Method::Post}, {"/api/state", Method::Get}, {"/api/preview.png", Method::Get},
        {"/api/stop", Method::Post}, {"/api/live", Method::Get}, {"/api/logout", Method::Post},
    };
    const Route* route = nullptr;
    for (const Route& candidate : routes)
        if (path == QLatin1String(candidate.path))
            route = &candidate;
    if (!route) {
        m_answers->now(std::move(r), [](QHttpServerResponder& w) { refuse(w, Status::NotFound, "no such page"); });
        return true;
    }
    if (method != route->method) {
        const QByteArray allow = route->method == Method::Get ? "GET" : "POST";
        m_answers->now(std::move(r), [allow](QHttpServerResponder& w) {
            refuse(w, Status::MethodNotAllowed, "not with this method", {{"Allow", allow}});
        });
        return true;
    }
    if (path == QLatin1String("/")) {
        page(std::move(r));
        return true;
    }
    if (path == QLatin1String("/pendant.js") || path == QLatin1String("/pendant.css")) {
        const QString name = path.mid(1);
        const QByteArray type = name.endsWith(QLatin1String(".js")) ? "text/javascript; charset=utf-8"
                                                                    : "text/css; charset=utf-8";
        m_answers->now(std::move(r), [name, type](QHttpServerResponder& w) {
            reply(w, Status::Ok, type, resource(name));
        });
        return true;
    }
    if (path == QLatin1String("/api/login")) {
        login(request, socket, std::move(r));
        return true;
    }
    // The rest is for a session alone: its cookie, and its page's token.
    const PendantAccess::Session* session = m_access.session(request.value("Cookie"), tokenOf(request));
    if (!session) {
        m_answers->now(std::move(r), [](QHttpServerResponder& w) {
            refuse(w, Status::Unauthorized, "the access code is needed");
        });
        return true;
    }
    m_gate->admit(socket, session->id);
    if (path == QLatin1String("/api/logout")) {
        // A copy of the id: signing out erases the session it lives in.
        logout(QByteArray(session->id), socket, std::move(r));
    } else if (path == QLatin1String("/api/state")) {
        m_answers->now(std::move(r), [this](QHttpServerResponder& w) {
            reply(w, Status::Ok, "application/json", stateJson());
        });
    } else if (path == QLatin1String("/api/preview.png")) {
        m_answers->now(std::move(r), [this](QHttpServerResponder& w) {
            const QByteArray png = previewPng();
            if (png.isEmpty())
                refuse(w, Status::NotFound, "no job to show");
            else
                reply(w, Status::Ok, "image/png", png);
        });
    } else if (path == QLatin1String("/api/stop")) {
        stop(std::move(r));
    } else { // /api/live without the upgrade
        m_answers->now(std::move(r), [](QHttpServerResponder& w) {
            refuse(w, Status::BadRequest, "a WebSocket is needed");
        });
    }
    return true;
}

bool PendantServer::upgrade(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // The session's cookie and token, from a page of this pendant (not another site's
    // script), on a connection with no answer owed.
    // Nothing may come before the server's answer to the upgrade: a page waits for it, and
    // what came would be read before the pendant reads the page's frames itself.
    const PendantAccess::Session* s = m_access.session(request.value("Cookie"), tokenOf(request));
    if (!s || !sameOrigin(request) || request.value("Origin").isEmpty() ||
        m_answers->waitingOn(socket) || socket->bytesAvailable() > 0) {
        QHttpServerResponder r = PendantHttp::responder(request, socket);
        refuse(r, s ? Status::Forbidden : Status::Unauthorized, "no live updates for this request");
        return false;
    }
    m_gate->admit(socket, s->id);
    m_gate->handedOver(socket);
    m_upgrading[socket] = s->id;
    connect(socket, &QObject::destroyed, this, [this, socket] { m_upgrading.erase(socket); });
    return true;
}

void PendantServer::page(QHttpServerResponder&& r)
{
    QByteArray html = resource(QStringLiteral("index.html"));
    // The texts go in as data; '<' escaped so nothing in them can close the element.
    QByteArray texts = QJsonDocument(pageTexts()).toJson(QJsonDocument::Compact);
    texts.replace('<', "\\u003c");
    html.replace("{{lang}}", m_english ? "en" : "zh-CN");
    html.replace("{{texts}}", texts);
    m_answers->now(std::move(r), [html](QHttpServerResponder& w) {
        reply(w, Status::Ok, "text/html; charset=utf-8", html);
    });
}

void PendantServer::login(const QHttpServerRequest& request, QTcpSocket* socket, QHttpServerResponder&& r)
{
    const QHostAddress from = request.remoteAddress();
    // Another site's page posting codes from the operator's own browser is turned away
    // unread: it counts for nothing, and holds nobody back.
    if (!sameOrigin(request)) {
        m_answers->now(std::move(r), [](QHttpServerResponder& w) {
            refuse(w, Status::Forbidden, "not from another site");
        });
        return;
    }
    // One code at a time on a connection: another, while a wrong one's answer waits, is not
    // looked at. The wait holds back nothing else, from any address.
    static const char* const kCodeWaits = "kerfline-code-waits";
    if (socket->property(kCodeWaits).toBool()) {
        m_answers->now(std::move(r), [](QHttpServerResponder& w) {
            refuse(w, Status::TooManyRequests, "one code at a time");
        });
        return;
    }
    // A form's body: '+' stands for a space.
    QByteArray body = request.body();
    body.replace('+', ' ');
    const QString code = QUrlQuery(QString::fromUtf8(body)).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (m_access.isCode(code)) {
        QByteArray pushedOut;
        const auto s = m_access.login(code, from, &pushedOut, [this](const QByteArray& id) { return inUse(id); });
        if (!s) {
            m_answers->now(std::move(r), [](QHttpServerResponder& w) {
                refuse(w, Status::ServiceUnavailable, "every device's place is taken by one watching");
            });
            return;
        }
        m_gate->admit(socket, s->id);
        endSessions({pushedOut});
        tellDevices();
        const QByteArray cookie = m_access.cookieName() + '=' + s->id + "; Path=/; HttpOnly; SameSite=Strict";
        const QJsonObject answer{{QStringLiteral("token"), QString::fromLatin1(s->token)}};
        m_answers->now(std::move(r), [answer, cookie](QHttpServerResponder& w) {
            replyJson(w, Status::Ok, answer, {{"Set-Cookie", cookie}});
        });
        return;
    }
    wrongCode(from);
    // The answer waits on this connection alone, and goes with it.
    const std::shared_ptr<Answers::Slot> slot = m_answers->later(std::move(r));
    socket->setProperty(kCodeWaits, true);
    // Precise: a coarse timer may answer a twentieth sooner than the wait says.
    QTimer::singleShot(m_throttle.wrong(from), Qt::PreciseTimer, this, [this, slot, line = QPointer<QTcpSocket>(socket)] {
        if (line)
            line->setProperty(kCodeWaits, false);
        m_answers->fill(slot, [](QHttpServerResponder& w) {
            refuse(w, Status::Forbidden, "wrong access code");
        });
    });
}

void PendantServer::wrongCode(const QHostAddress& from)
{
    ++m_owner.m_wrongCodes;
    ++m_wrong.count;
    if (m_wrong.addresses.size() < LoginThrottle::kMaxAddresses)
        m_wrong.addresses.insert(LoginThrottle::keyOf(from));
    m_wrong.last = from.toString();
    // Counted, and told now and then: a line a code would flood whoever reads them.
    const qint64 since = m_wrong.sinceTold.isValid() ? m_wrong.sinceTold.elapsed() : m_limits.noteIntervalMs;
    if (since >= m_limits.noteIntervalMs)
        tellWrongCodes();
    else if (!m_tellWrong->isActive())
        m_tellWrong->start(std::chrono::milliseconds(m_limits.noteIntervalMs - since));
}

void PendantServer::tellWrongCodes()
{
    if (m_wrong.count == 0)
        return;
    const qint64 seconds = m_wrong.sinceTold.isValid() ? (m_wrong.sinceTold.elapsed() + 500) / 1000 : 0;
    const QString note =
        m_wrong.count == 1
            ? QStringLiteral("pendant: a wrong access code from %1").arg(m_wrong.last)
            : QStringLiteral("pendant: %1 wrong access codes in the last %2 s from %3 addresses, "
                             "the last from %4")
                  .arg(OperatorText::number(m_wrong.count), QString::number(std::max<qint64>(seconds, 1)),
                       OperatorText::number(m_wrong.addresses.size()), m_wrong.last);
    m_wrong.count = 0;
    m_wrong.addresses.clear();
    m_wrong.sinceTold.restart();
    if (m_owner.m_noteSink)
        m_owner.m_noteSink(note);
}

// session must outlive the sign-out, which erases the session an id held by it lives in.
void PendantServer::logout(const QByteArray& session, QTcpSocket* socket, QHttpServerResponder&& r)
{
    m_access.logout(session);
    endSessions({session});
    // Its other connections go now; this one once the answer has.
    m_gate->endSession(session, socket);
    m_answers->closeAfter(socket);
    tellDevices();
    m_answers->now(std::move(r), [](QHttpServerResponder& w) {
        replyJson(w, Status::Ok, QJsonObject{{QStringLiteral("signedOut"), true}});
    });
}

void PendantServer::signOut(quint64 number)
{
    for (const PendantAccess::Session& s : m_access.sessions())
        if (s.number == number) {
            const QByteArray id = s.id;
            m_access.logout(id);
            endSessions({id});
            m_gate->endSession(id);
            break;
        }
    tellDevices();
}

bool PendantServer::inUse(const QByteArray& session) const
{
    return std::any_of(m_pages.begin(), m_pages.end(), [&](const Page& p) { return p.session == session; });
}

void PendantServer::tellDevices()
{
    std::vector<Pendant::Device> devices;
    for (const PendantAccess::Session& s : m_access.sessions()) {
        const auto pages = std::count_if(m_pages.begin(), m_pages.end(),
                                         [&](const Page& p) { return p.session == s.id; });
        devices.push_back({s.number, s.from, s.signedIn, pages ? QDateTime::currentDateTimeUtc() : s.lastSeen,
                           static_cast<int>(pages)});
    }
    std::lock_guard lock(m_owner.m_devicesMutex);
    m_owner.m_devices = std::move(devices);
}

void PendantServer::stop(QHttpServerResponder&& r)
{
    if (!m_board.requestStop()) {
        const QJsonObject now = QJsonDocument::fromJson(stateJson()).object();
        m_answers->now(std::move(r), [now](QHttpServerResponder& w) {
            replyJson(w, Status::Conflict, now);
        });
        return;
    }
    // Answered once the run has ended, which the board tells as a change.
    m_stops.push_back(m_answers->later(std::move(r)));
    answerStops();
}

void PendantServer::answerStops()
{
    if (m_stops.empty() || m_board.snapshot().state == RunModel::State::Running)
        return;
    const QByteArray body = stateJson();
    for (const auto& slot : m_stops)
        m_answers->fill(slot, [body](QHttpServerResponder& w) {
            reply(w, Status::Ok, "application/json", body);
            w.socket()->flush();
        });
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
    const RunModel::Snapshot s = m_board.snapshot();
    const RunCounts& c = s.run.counts;
    QJsonArray log;
    for (const QString& line : s.log)
        log.append(line);
    // The station's runs today, as the history has them.
    QJsonArray today;
    {
        std::lock_guard lock(m_owner.m_todayMutex);
        for (const PendantRun& r : m_owner.m_today) {
            const bool cut = r.kind == QLatin1String("cut");
            today.append(QJsonObject{
                {QStringLiteral("started"), QDateTime::fromMSecsSinceEpoch(r.startedMs).toString(QStringLiteral("HH:mm"))},
                {QStringLiteral("job"), cut ? r.job : OperatorText::commandName(r.kind)},
                {QStringLiteral("records"), cut ? OperatorText::tr("%1 of %2").arg(OperatorText::number(r.done),
                                                                                  OperatorText::number(r.total))
                                                : QString()},
                {QStringLiteral("outcome"), OperatorText::outcome(r.state)},
                {QStringLiteral("state"), r.state},
            });
        }
    }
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
        {QStringLiteral("today"), today},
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
    for (const QPointer<QWebSocket>& page : pageSockets()) {
        if (!page)
            continue;
        // A page that does not take its updates is not kept waiting for.
        if (page->state() != QAbstractSocket::ConnectedState || page->bytesToWrite() > kMaxUnsentUpdates)
            dropPage(page);
        else
            page->sendTextMessage(text);
    }
}

std::vector<QPointer<QWebSocket>> PendantServer::pageSockets() const
{
    std::vector<QPointer<QWebSocket>> pages;
    for (const Page& p : m_pages)
        pages.emplace_back(p.socket.get());
    return pages;
}

void PendantServer::dropPage(QWebSocket* ws)
{
    const auto it = std::find_if(m_pages.begin(), m_pages.end(), [ws](const Page& p) { return p.socket.get() == ws; });
    if (it == m_pages.end())
        return;
    QWebSocket* gone = it->socket.release();
    m_pages.erase(it);
    gone->disconnect(this);
    gone->abort();
    gone->deleteLater();
    if (m_shuttingDown && m_pages.empty())
        end();
}

void PendantServer::end()
{
    if (!m_inShutdownCall) // else the caller ends the thread, told by shutdown()
        emit finished();
}

void PendantServer::endSessions(const QList<QByteArray>& sessions)
{
    std::vector<QWebSocket*> ended;
    for (const Page& p : m_pages)
        if (sessions.contains(p.session))
            ended.push_back(p.socket.get());
    for (QWebSocket* ws : ended)
        dropPage(ws);
}

void PendantServer::newPage()
{
    while (m_http->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = m_http->nextPendingWebSocketConnection();
        // The connection this upgrade was granted on, and its session.
        QTcpSocket* socket = nullptr;
        QByteArray session;
        for (const auto& [candidate, id] : m_upgrading)
            if (candidate->peerPort() == ws->peerPort() && candidate->peerAddress().isEqual(ws->peerAddress())) {
                socket = candidate;
                session = id;
            }
        if (!socket || !m_access.holds(session)) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated);
            ws.release()->deleteLater();
            continue;
        }
        m_upgrading.erase(socket);
        QWebSocket* raw = ws.get();
        connect(raw, &QWebSocket::disconnected, this, [this, raw] { dropPage(raw); });
        // What the page sends is read here, not by Qt's WebSocket (PageFrames): from now on
        // the connection's bytes come to readPage() alone.
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        connect(socket, &QTcpSocket::readyRead, this, [this, page = QPointer<QWebSocket>(raw)] {
            if (page)
                readPage(page);
        });
        // Its session's oldest page makes way for it; when every place is taken, the oldest
        // page of the session holding the most.
        std::map<QByteArray, int> held;
        for (const Page& p : m_pages)
            ++held[p.session];
        if (held[session] >= kPagesPerSession || m_pages.size() >= size_t(kMaxPages)) {
            const bool own = held[session] >= kPagesPerSession;
            const auto busiest = std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            });
            const QByteArray leaving = own ? session : busiest->first;
            const auto oldest = std::find_if(m_pages.begin(), m_pages.end(),
                                             [&](const Page& p) { return p.session == leaving; });
            dropPage(oldest->socket.get());
        }
        raw->sendTextMessage(QString::fromUtf8(stateJson()));
        m_pages.push_back({std::move(ws), session, socket, {}});
        tellDevices();
    }
}

void PendantServer::readPage(QWebSocket* ws)
{
    const auto it = std::find_if(m_pages.begin(), m_pages.end(), [ws](const Page& p) { return p.socket.get() == ws; });
    if (it == m_pages.end() || !it->line)
        return;
    QTcpSocket* line = it->line;
    for (const PageFrames::Event& e : it->frames.feed(line->readAll())) {
        switch (e.kind) {
        case PageFrames::Event::Kind::Ping:
            line->write(PageFrames::controlFrame(0xA, e.payload));
            break;
        case PageFrames::Event::Kind::Close:
        case PageFrames::Event::Kind::Fault:
            // The page goes once its connection has closed; closing may drop it at once, so
            // nothing of it is touched after.
            ws->close(e.kind == PageFrames::Event::Kind::Close
                          ? QWebSocketProtocol::CloseCodeNormal
                          : static_cast<QWebSocketProtocol::CloseCode>(e.code));
            return;
        }
    }
    // Pings are answered as they are read, whatever the run does: a page that sends them
    // and takes nothing back is let go once its answers pile up.
    if (line->bytesToWrite() > kMaxUnsentUpdates)
        dropPage(ws);
}

QByteArray PendantServer::previewPng()
{
    const RunModel::Snapshot s = m_board.snapshot();
    if (!s.command.isCut)
        return {};
    const RunModel::Command& c = s.command;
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

bool PendantServer::shutdown()
{
    m_heartbeat->stop();
    m_pushTimer->stop();
    m_expiry->stop();
    m_tellWrong->stop();
    tellWrongCodes();
    if (m_gate)
        m_gate->close();
    answerStops();
    push();
    // The last state and the closing handshake go out before the thread ends: it ends when
    // every page has gone, or after a grace period for those that do not answer.
    m_shuttingDown = true;
    // The thread never ends inside this call: the caller, still posting it, might wake the
    // thread's event dispatcher after it was gone.
    const QScopedValueRollback inCall(m_inShutdownCall, true);
    if (!m_pages.empty()) {
        m_grace->start(kShutdownGraceMs);
        // A page may go the moment it is closed, and with it its place in m_pages.
        for (const QPointer<QWebSocket>& page : pageSockets())
            if (page)
                page->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
    return m_pages.empty();
}
