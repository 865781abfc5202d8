#pragma once

// Many connections doing what a hostile peer does to the pendant, on a thread of their own,
// until the object goes: each one the pendant closes is opened again at once.
#include "httpwire.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

class Crowd {
public:
    enum class Kind {
        Idle,      // connects and says nothing
        Slow,      // starts a request and never ends it
        Busy,      // fetches the style sheet again and again on one connection
        WrongCode, // tries wrong codes again and again on one connection
        PingFlood, // signed in, opens the live updates and sends pings, never reading the pongs
    };
    struct Group {
        QHostAddress from;
        int connections;
        Kind kind;
    };
    // cookie ("name=value") and token: a session, for the kinds that need one.
    Crowd(quint16 port, std::vector<Group> groups, QByteArray cookie = {}, QByteArray token = {})
        : m_port(port), m_groups(std::move(groups)), m_cookie(std::move(cookie)), m_token(std::move(token))
    {
        std::promise<void> filled;
        std::future<void> ready = filled.get_future();
        m_thread = std::thread([this, filled = std::move(filled)]() mutable { loop(filled); });
        ready.wait();
    }
    ~Crowd()
    {
        m_stop = true;
        m_thread.join();
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    int reopened() const { return m_reopened; }
    int answered() const { return m_answered; }
    qint64 flooded() const { return m_flooded; } // bytes of pings the pendant took

private:
    struct Peer {
        std::unique_ptr<QTcpSocket> socket;
        QHostAddress from;
        Kind kind;
        QByteArray pending;
        bool asked = false;
    };

    void open(Peer& p)
    {
        p.socket = std::make_unique<QTcpSocket>();
        p.pending.clear();
        p.asked = false;
        connectFrom(*p.socket, m_port, p.from);
        if (p.kind == Kind::Slow)
            p.socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\nX-Slow: ");
        if (p.kind == Kind::PingFlood) {
            p.socket->setReadBufferSize(64 * 1024); // the pongs are never read
            QObject::connect(p.socket.get(), &QTcpSocket::bytesWritten, [this](qint64 n) { m_flooded += n; });
            p.socket->write(upgradeText(m_port, m_cookie, m_token));
            p.asked = true; // the upgrade's answer
        }
        p.socket->flush();
    }

    void flood(Peer& p)
    {
        QTcpSocket& s = *p.socket;
        if (p.asked) {
            s.waitForReadyRead(1);
            p.pending += s.readAll();
            if (!p.pending.contains("\r\n\r\n"))
                return;
            if (!p.pending.startsWith("HTTP/1.1 101"))
                s.abort();
            p.asked = false;
            return;
        }
        if (s.bytesToWrite() < m_pings.size())
            s.write(m_pings);
        s.waitForBytesWritten(1);
    }

    void loop(std::promise<void>& filled)
    {
        std::vector<Peer> peers;
        for (const Group& g : m_groups)
            for (int i = 0; i < g.connections; ++i) {
                peers.push_back({nullptr, g.from, g.kind, {}, false});
                open(peers.back());
            }
        filled.set_value();
        while (!m_stop) {
            for (Peer& p : peers) {
                QTcpSocket& s = *p.socket;
                if (p.kind == Kind::PingFlood) {
                    flood(p);
                } else {
                    if ((p.kind == Kind::Busy || p.kind == Kind::WrongCode) && !p.asked &&
                        s.state() == QAbstractSocket::ConnectedState) {
                        s.write(p.kind == Kind::Busy
                                    ? requestText(m_port, "GET", "/pendant.css")
                                    : requestText(m_port, "POST", "/api/login", {}, "code=1111222233334444"));
                        s.flush();
                        p.asked = true;
                    }
                    if (p.asked && readAnswer(s, p.pending, 1).status) {
                        p.asked = false;
                        ++m_answered;
                    } else if (!p.asked) {
                        s.waitForReadyRead(1);
                        s.readAll();
                    }
                }
                if (s.state() != QAbstractSocket::ConnectedState) {
                    open(p);
                    ++m_reopened;
                }
                if (m_stop)
                    break;
            }
        }
    }

    quint16 m_port;
    std::vector<Group> m_groups;
    QByteArray m_cookie;
    QByteArray m_token;
    const QByteArray m_pings = pingBurst();
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reopened{0};
    std::atomic<int> m_answered{0};
    std::atomic<qint64> m_flooded{0};
    std::thread m_thread;
};
