#pragma once

// A bare HTTP client for tests: one request on a connection of its own, read to its end.
#include "httpwire.h"

#include <gtest/gtest.h>

// One request on a connection of its own, read to its end.
inline Answer request(quint16 port, const QByteArray& method, const QByteArray& path,
                      const QList<QByteArray>& headers = {}, const QByteArray& body = {},
                      const QHostAddress& from = {})
{
    QTcpSocket s;
    EXPECT_TRUE(connectFrom(s, port, from));
    QElapsedTimer clock;
    clock.start();
    s.write(requestText(port, method, path, headers, body));
    QByteArray pending;
    Answer a = readAnswer(s, pending);
    a.ms = clock.elapsed();
    return a;
}
