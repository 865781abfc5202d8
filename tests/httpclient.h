#pragma once

// A bare HTTP client for tests: one request on a connection of its own, read to its end,
// with blocking calls usable from any thread.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>
#include <gtest/gtest.h>

struct Answer {
    int status = 0; // 0: the connection closed without an answer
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

// One request on a connection of its own, read to its end.
inline Answer request(quint16 port, const QByteArray& method, const QByteArray& path,
               const QList<QByteArray>& headers = {}, const QByteArray& body = {})
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(s.waitForConnected(5000));
    QByteArray text = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                      QByteArray::number(port) + "\r\n";
    for (const QByteArray& h : headers)
        text += h + "\r\n";
    if (!body.isEmpty())
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n";
    text += "\r\n" + body;
    QElapsedTimer clock;
    clock.start();
    s.write(text);
    QByteArray got;
    Answer a;
    while (s.waitForReadyRead(10000) || s.bytesAvailable()) {
        got += s.readAll();
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        a.head = got.left(end);
        const qsizetype length = a.header("Content-Length").toLongLong();
        if (got.size() >= end + 4 + length) {
            a.body = got.mid(end + 4, length);
            a.status = a.head.mid(9, 3).toInt();
            break;
        }
    }
    a.ms = clock.elapsed();
    return a;
}
