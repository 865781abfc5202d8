#pragma once

#include <QByteArray>
#include <QHttpServerResponder>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

using Status = QHttpServerResponder::StatusCode;
using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Every answer of the pendant: never cached, never framed by another site, types taken as
// sent, scripts and styles from the pendant alone.
void reply(QHttpServerResponder& r, Status status, const QByteArray& type, const QByteArray& body,
           const Headers& extra = {});
void refuse(QHttpServerResponder& r, Status status, const char* why, const Headers& extra = {});

// The answers on each connection, in the order its requests came (HTTP/1.1 pipelining), even
// when one must wait (a wrong code's delay, a stop waiting for the run to end): the answers
// after it wait with it. A peer that does not take its answers is cut off.
class Answers : public QObject {
public:
    using Write = std::function<void(QHttpServerResponder&)>;
    class Slot;
    static constexpr qint64 kMaxUnread = 1024 * 1024; // answers written, not taken by the peer

    // The answer, as soon as those before it on the connection have gone.
    void now(QHttpServerResponder&& responder, Write write);
    // A place in the connection's order, answered by fill().
    std::shared_ptr<Slot> later(QHttpServerResponder&& responder);
    void fill(const std::shared_ptr<Slot>& slot, Write write);
    // Whether an answer waits on the connection.
    bool waitingOn(QTcpSocket* socket) const;
    // The connection closes once the answers it is owed have gone (Connection: close, or a
    // request framed in a way the server will not guess at), and nothing more it asks is
    // answered.
    void closeAfter(QTcpSocket* socket);
    bool closing(QTcpSocket* socket) const;

private:
    struct Owed {
        std::deque<std::shared_ptr<Slot>> answers;
        bool closeAfter = false;
    };
    Owed& owed(QTcpSocket* socket);
    void flush(QTcpSocket* socket);
    std::map<QTcpSocket*, Owed> m_owed;
};

class Answers::Slot {
public:
    explicit Slot(QHttpServerResponder&& r)
        : socket(r.socket()), responder(std::make_unique<QHttpServerResponder>(std::move(r)))
    {
    }
    QPointer<QTcpSocket> socket;
    std::unique_ptr<QHttpServerResponder> responder;
    Write write;
};
