#pragma once

// HTTP as a peer writes it, for tests and benchmarks: requests from any loopback address, with
// any Host, several on one connection; answers read to their end. Blocking calls, usable from
// any thread.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>

struct Answer {
    int status = 0; // 0: the connection closed (or stayed silent) without an answer
    QByteArray head;
    QByteArray body;
    qint64 ms = 0;
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// A request's text; Host is the pendant's own unless the headers bring one.
inline QByteArray requestText(quint16 port, const QByteArray& method, const QByteArray& path,
                              const QList<QByteArray>& headers = {}, const QByteArray& body = {})
{
    QByteArray text = method + ' ' + path + " HTTP/1.1\r\n";
    bool host = false;
    for (const QByteArray& h : headers)
        host = host || h.toLower().startsWith("host:");
    if (!host)
        text += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    for (const QByteArray& h : headers)
        text += h + "\r\n";
    if (!body.isEmpty())
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// The next answer on a connection; what came after it stays in pending.
inline Answer readAnswer(QTcpSocket& s, QByteArray& pending, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    Answer a;
    for (;;) {
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end >= 0) {
            a.head = pending.left(end);
            const qsizetype length = a.header("Content-Length").toLongLong();
            if (pending.size() >= end + 4 + length) {
                a.body = pending.mid(end + 4, length);
                a.status = a.head.mid(9, 3).toInt();
                pending.remove(0, end + 4 + length);
                break;
            }
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || (!s.waitForReadyRead(static_cast<int>(left)) && !s.bytesAvailable()))
            break;
        pending += s.readAll();
    }
    a.ms = clock.elapsed();
    return a;
}

// A connection from the given loopback address (127.0.0.1 unless said).
inline bool connectFrom(QTcpSocket& s, quint16 port, const QHostAddress& from = {},
                        const QHostAddress& to = QHostAddress(QHostAddress::LocalHost))
{
    if (!from.isNull() && !s.bind(from))
        return false;
    s.connectToHost(to, port);
    return s.waitForConnected(5000);
}


// The upgrade to the pendant's live updates, for a session's cookie ("name=value") and token.
inline QByteArray upgradeText(quint16 port, const QByteArray& cookie, const QByteArray& token)
{
    return requestText(port, "GET", "/api/live?token=" + token,
                       {"Cookie: " + cookie, "Origin: http://127.0.0.1:" + QByteArray::number(port),
                        "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="});
}

// WebSocket pings as a client sends them (masked), 125 bytes each, 512 of them.
inline QByteArray pingBurst()
{
    QByteArray ping("\x89\xfd\x01\x02\x03\x04", 6);
    ping += QByteArray(125, 'p');
    return ping.repeated(512);
}
