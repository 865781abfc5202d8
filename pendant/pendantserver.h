#pragma once

#include "access.h"
#include "answers.h"
#include "jobpicture.h"
#include "pendantlimits.h"
#include "messages.h"
#include "pageframes.h"
#include "picturepainter.h"
#include "runmodel.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <QWebSocket>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class ConnectionGate;
class Pendant;

// Qt's HTTP server with the pendant's own dispatch: every request reaches handle(), which
// answers it; an upgrade to a WebSocket that handle() grants goes to the WebSocket server.
class PendantHttp : public QAbstractHttpServer {
public:
    using Handler = std::function<bool(const QHttpServerRequest&, QTcpSocket*)>;
    PendantHttp(Handler handle, QObject* parent) : QAbstractHttpServer(parent), m_handle(std::move(handle)) {}
    static QHttpServerResponder responder(const QHttpServerRequest& request, QTcpSocket* socket)
    {
        return makeResponder(request, socket);
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        return m_handle(request, socket);
    }
    // Reached only by an upgrade that handle() refused, and answered already.
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    Handler m_handle;
};

// Serves the page, its API and the live updates; made and used on the pendant's thread. Every
// request is first checked for its Host (a name the pendant listens by), then for a session
// where it needs one: the cookie and the page's token both.
class PendantServer : public QObject {
    Q_OBJECT
public:
    // Made on any thread, then moved to its own before listen(). code: the access code.
    PendantServer(Pendant& owner, RunModel& board, const QString& code, bool english,
                  const PendantLimits& limits = {});
    ~PendantServer() override;

    // Makes the server's parts, on the thread it will live on, and listens. Returns the port,
    // or 0 with listenError() saying why.
    Q_INVOKABLE quint16 listen(const QHostAddress& address, quint16 port);
    QString listenError() const { return m_listenError; }
    // The page's texts, and those of the states and reports it shows, from now on.
    Q_INVOKABLE void setEnglish(bool english);
    // The board changed: pages hear of it soon (called from any thread).
    void boardChanged();
    // Final word to every page, then closes them; finished() follows once they have gone. True
    // when they had all gone by the time it returns: then the caller ends the thread, as
    // finished() would, once this call is behind it.
    Q_INVOKABLE bool shutdown();
    // Ends the session of that number (Pendant::Device), and closes its pages.
    Q_INVOKABLE void signOut(quint64 number);

    static constexpr int kPushIntervalMs = 100; // changes reach pages at most this late, plus
                                                // the network
    // Live pages in all, and of one session: a session that opens more closes its own
    // oldest; when all are taken, the session holding the most gives up its oldest.
    static constexpr int kMaxPages = 32;
    static constexpr int kPagesPerSession = 8;
    static constexpr int kPreviewIntervalMs = 300;
    static constexpr qint64 kMaxUnsentUpdates = 256 * 1024; // a page's, whatever fills them
    static constexpr int kShutdownGraceMs = 500;

signals:
    void finished();
    void changedSoon(); // from boardChanged(), on the board's thread

private:
    bool handle(const QHttpServerRequest& request, QTcpSocket* socket);
    using Method = QHttpServerRequest::Method;
    struct Page {
        std::unique_ptr<QWebSocket> socket;
        QByteArray session;
        QPointer<QTcpSocket> line; // the connection under it, whose frames the server reads
        PageFrames frames;
    };

    bool upgrade(const QHttpServerRequest& request, QTcpSocket* socket);
    void page(QHttpServerResponder&& r);
    void login(const QHttpServerRequest& request, QTcpSocket* socket, QHttpServerResponder&& r);
    // session: a copy, as the access list it came from changes.
    void logout(const QByteArray& session, QTcpSocket* socket, QHttpServerResponder&& r);
    void stop(QHttpServerResponder&& r);
    void newPage();
    void readPage(QWebSocket* page);
    void dropPage(QWebSocket* page);
    // Pages now, to be walked safely: closing one may drop it at once.
    std::vector<QPointer<QWebSocket>> pageSockets() const;
    void endSessions(const QList<QByteArray>& sessions);
    bool inUse(const QByteArray& session) const;
    void tellDevices();
    void wrongCode(const QHostAddress& from);
    void tellWrongCodes();
    void push();
    void answerStops();
    void scheduleUpdate();
    QByteArray stateJson();
    QByteArray previewPng();
    bool sameOrigin(const QHttpServerRequest& request) const;

    Pendant& m_owner;
    bool m_english;
    QString m_listenError;
    QTranslator* m_translator = nullptr;
    std::optional<OperatorText::ThreadLanguage> m_language;
    RunModel& m_board;
    PendantLimits m_limits;
    PendantAccess m_access;
    LoginThrottle m_throttle;
    HostNames m_hosts;
    PendantHttp* m_http = nullptr;
    ConnectionGate* m_gate = nullptr;
    Answers* m_answers = nullptr;
    std::vector<Page> m_pages;
    // Connections whose upgrade to a WebSocket was granted, with their session, until the
    // WebSocket server hands them over.
    std::map<QTcpSocket*, QByteArray> m_upgrading;
    // Connections whose wrong code's answer waits: they try nothing else meanwhile.
    std::set<QTcpSocket*> m_codeWaits;
    // Wrong codes since the operator was last told of them, told at most every so often.
    struct WrongCodes {
        qint64 count = 0;
        QSet<QByteArray> addresses;
        QString last;
        QElapsedTimer sinceTold;
    } m_wrong;
    QTimer* m_tellWrong = nullptr;
    std::vector<std::shared_ptr<Answers::Slot>> m_stops; // answered once the run has ended
    std::atomic<bool> m_pushQueued{false};
    bool m_shuttingDown = false;
    bool m_inShutdownCall = false; // finished() is the caller's to act on instead
    void end(); // finished(), but not while in shutdown()
    QTimer* m_pushTimer = nullptr;
    QTimer* m_heartbeat = nullptr;
    QTimer* m_grace = nullptr;
    QTimer* m_expiry = nullptr;
    QElapsedTimer m_sincePush;
    QByteArray m_lastPushed;
    // The preview: the job's picture, built once a job, and the last image made of it.
    PicturePtr m_picture;
    RunModel::Command m_pictureOf;
    QByteArray m_png;
    quint64 m_pngVersion = ~0ull;
    QElapsedTimer m_sincePng;
};
