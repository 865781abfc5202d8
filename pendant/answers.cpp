/*
 * Keeps each connection's answers in a queue of slots and writes them from the front, stopping at
 * the first slot not yet filled. later() takes a slot, so it must be called in the order the
 * requests came; fill() gives a slot its writer and flushes, in whatever order the answers are
 * ready. The queues live in m_owed, keyed by socket, until the socket is destroyed.
 */
#include "answers.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Set on a connection while the answer that closes it is written.
constexpr char kLastAnswer[] = "kerflineLastAnswer";
}

void reply(QHttpServerResponder& r, Status status, const QByteArray& type, const QByteArray& body,
           const Headers& extra)
{
    r.writeStatusLine(status);
    // Said, so that no client sends the connection another request as it closes.
    if (const QTcpSocket* socket = r.socket(); socket && socket->property(kLastAnswer).toBool())
        r.writeHeader("Connection", "close");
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

void refuse(QHttpServerResponder& r, Status status, const char* why, const Headers& extra)
{
    reply(r, status, "application/json",
          QJsonDocument(QJsonObject{{QStringLiteral("error"), QLatin1String(why)}})
              .toJson(QJsonDocument::Compact),
          extra);
}

void Answers::now(QHttpServerResponder&& responder, Write write)
{
    fill(later(std::move(responder)), std::move(write));
}

Answers::Owed& Answers::owed(QTcpSocket* socket)
{
    auto [it, fresh] = m_owed.try_emplace(socket);
    // Connected once, when the entry is made: the entry goes with its socket, and a later socket
    // at the same address starts with none.
    if (fresh)
        connect(socket, &QObject::destroyed, this, [this, socket] { m_owed.erase(socket); });
    return it->second;
}

std::shared_ptr<Answers::Slot> Answers::later(QHttpServerResponder&& responder)
{
    auto slot = std::make_shared<Slot>(std::move(responder));
    owed(slot->socket).answers.push_back(slot);
    return slot;
}

void Answers::fill(const std::shared_ptr<Slot>& slot, Write write)
{
    // With two requests waiting, filling the second sends nothing; filling the first then sends
    // both. Once the socket is gone, the writer is kept but not run.
    slot->write = std::move(write);
    if (slot->socket)
        flush(slot->socket);
}

bool Answers::waitingOn(QTcpSocket* socket) const
{
    const auto it = m_owed.find(socket);
    return it != m_owed.end() && !it->second.answers.empty();
}

void Answers::closeAfter(QTcpSocket* socket)
{
    // Only sets the flag, which flush() acts on. Set it before the last answer is filled, or that
    // answer goes out without its Connection: close.
    owed(socket).closeAfter = true;
}

bool Answers::closing(QTcpSocket* socket) const
{
    const auto it = m_owed.find(socket);
    return it != m_owed.end() && it->second.closeAfter;
}

void Answers::flush(QTcpSocket* socket)
{
    const auto it = m_owed.find(socket);
    if (it == m_owed.end())
        return;
    auto& queue = it->second.answers;
    while (!queue.empty() && queue.front()->write) {
        const std::shared_ptr<Slot> slot = queue.front();
        queue.pop_front();
        if (socket->bytesToWrite() > kMaxUnread) {
            socket->abort();
            return;
        }
        // The slot is off the queue by now, so an empty queue means this answer is the last. Set
        // anew for each answer, since reply() reads it while writing.
        socket->setProperty(kLastAnswer, queue.empty() && it->second.closeAfter);
        slot->write(*slot->responder);
    }
    // What it asked after its last request is never read: the connection goes once that
    // answer has.
    if (queue.empty() && it->second.closeAfter)
        socket->disconnectFromHost();
}
