#pragma once

#include "access.h"
#include "pendant.h"
#include "jobpicture.h"
#include "messages.h"
#include "picturepainter.h"
#include "runboard.h"

#include <QElapsedTimer>
#include <QHttpServer>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <QTranslator>
#include <QWebSocket>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// Accepts connections for the HTTP server with limits a peer cannot talk its way past: so
// many connections at once, so many bytes a request, so long to send one.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

    static constexpr int kMaxConnections = Pendant::kMaxConnections;
    static constexpr qint64 kMaxRequestBytes = 64 * 1024;   // read before the answer
    static constexpr qint64 kMaxUnreadAnswers = 1024 * 1024; // written, not taken by the peer
    static constexpr int kRequestMs = 10000; // a request begun must be whole by then
    static constexpr int kIdleMs = 60000;    // a connection with nothing to do is closed

    // The connection from this peer is a WebSocket's now.
    void handedOver(const QHostAddress& address, quint16 port);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class ConnectionGuard;
    std::vector<class ConnectionGuard*> m_guards; // one a connection open
};

// Serves the page, its API and the live updates; made and used on the pendant's thread.
class PendantServer : public QObject {
    Q_OBJECT
public:
    // Made on any thread, then moved to its own before listen().
    PendantServer(Pendant& owner, RunBoard& board, const QString& code, bool english);
    ~PendantServer() override;

    // Makes the server, on the thread it will live on, and listens. Returns the port, or 0
    // with listenError() saying why.
    Q_INVOKABLE quint16 listen(const QHostAddress& address, quint16 port);
    QString listenError() const { return m_listenError; }
    QString code() const { return m_access.code(); }
    // The page's texts, and those of the states and reports it shows, from now on.
    Q_INVOKABLE void setEnglish(bool english);
    // The board changed: pages hear of it soon (called from any thread).
    void boardChanged();
    // Final word to every page, then closes them; finished() follows once they have gone.
    Q_INVOKABLE void shutdown();

signals:
    void finished();
    void changedSoon(); // from boardChanged(), on the board's thread

public:
    static constexpr int kPushIntervalMs = 100; // changes reach pages at most this late, plus
                                                // the network
    static constexpr int kWrongCodeDelayMs = 1000;
    static constexpr int kMaxSlowedAnswers = 8; // wrong codes waiting out their delay at once
    static constexpr int kMaxPages = 32;        // live connections; the oldest makes way
    static constexpr int kPreviewIntervalMs = 300;
    static constexpr qint64 kMaxUnsentUpdates = 256 * 1024;
    static constexpr int kShutdownGraceMs = 500;

private:
    using Responder = QHttpServerResponder;
    void addRoutes();
    void page(Responder& r);
    void asset(Responder& r, const QString& name, const QByteArray& type);
    void login(const QHttpServerRequest& request, Responder&& r);
    void session(const QHttpServerRequest& request, Responder& r);
    void state(const QHttpServerRequest& request, Responder& r);
    void preview(const QHttpServerRequest& request, Responder& r);
    void stop(const QHttpServerRequest& request, Responder&& r);
    const PendantAccess::Session* sessionOf(const QHttpServerRequest& request) const;
    void newPage();
    std::vector<std::unique_ptr<QWebSocket>>::iterator
    dropPage(std::vector<std::unique_ptr<QWebSocket>>::iterator it);
    void push();
    void answerStops();
    QByteArray stateJson();
    QByteArray previewPng();

    void answerSlowed();
    void scheduleUpdate();

    Pendant& m_owner;
    bool m_english;
    QString m_listenError;
    QTranslator* m_translator = nullptr;
    std::optional<OperatorText::ThreadLanguage> m_language;
    RunBoard& m_board;
    PendantAccess m_access;
    QHttpServer* m_http = nullptr;
    GuardedTcpServer* m_tcp = nullptr;
    std::vector<std::unique_ptr<QWebSocket>> m_pages;
    // Stop requests waiting for the run to end, each with the socket it came on.
    std::vector<std::pair<QPointer<QTcpSocket>, std::unique_ptr<Responder>>> m_stops;
    // Wrong codes' answers, each due a delay after it came: all delays are alike, so the first
    // is always the next due.
    struct Slowed {
        QElapsedTimer since;
        QPointer<QTcpSocket> socket;
        std::unique_ptr<Responder> responder;
    };
    std::deque<Slowed> m_slowed;
    QTimer* m_slowTimer = nullptr;
    std::atomic<bool> m_pushQueued{false};
    QTimer* m_pushTimer = nullptr;
    QTimer* m_heartbeat = nullptr;
    QTimer* m_grace = nullptr;
    QElapsedTimer m_sincePush;
    QByteArray m_lastPushed;
    // The preview: the job's picture, built once a job, and the last image made of it.
    PicturePtr m_picture;
    RunBoard::Command m_pictureOf;
    QByteArray m_png;
    quint64 m_pngVersion = ~0ull;
    QElapsedTimer m_sincePng;
};
