#pragma once

#include "canceltoken.h"
#include "events.h"
#include "failure.h"
#include "timeouts.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

// What a frame exchange needs from a line, whatever carries it.
class ByteLink {
public:
    virtual ~ByteLink() = default;
    // Writes all n bytes or throws KerflineError (LineFailed); a short write is a failure.
    // A write is never cut short by a stop request: a frame goes out whole or not at all.
    virtual void write(QByteArrayView bytes) = 0;
    // Reads up to n bytes into buffer and returns how many came. Fewer than n (possibly none)
    // means a time-out ran out; the rest of the buffer is untouched. Throws KerflineError:
    // LineFailed when the line fails or the far end hangs up, Stopped on a stop request.
    qint64 read(quint8* buffer, qint64 n) { return readFrom(buffer, n, {}, nullptr); }
    // The same read, begun where the bytes of start first come: those before them are dropped
    // (and added to dropped, when given), and the pause between two bytes counts only from
    // start's first byte on. No more than n are dropped: after that many the read takes the
    // bytes as they come, so a line that only sends noise costs no more than read() would.
    // The total time counts from the call. With start empty the first byte begins the read.
    virtual qint64 readFrom(quint8* buffer, qint64 n, QByteArrayView start, QByteArray* dropped) = 0;
    // Drops bytes that came before now: none of them can be a reply to the next frame.
    virtual void discardInput() {}
    // The port's name as shown to the operator, for messages.
    virtual QString name() const = 0;
};

// How long a line has been quiet, for the operator: since the last frame went out or the last
// byte came. Reported through LinkEvents::waiting while a read waits.
struct LineQuiet {
    using Clock = std::chrono::steady_clock;
    Clock::time_point since = Clock::now();
    bool told = false; // waiting() was called since the last byte
    void restart() { since = Clock::now(); }
};

// Where a read that must begin at start begins (ByteLink::readFrom): fed the bytes of the
// read as they come, it drops those that cannot begin start, up to limit of them.
class ReadStart {
public:
    ReadStart(QByteArrayView start, qint64 limit, QByteArray* dropped)
        : m_start(start), m_limit(limit), m_dropped(dropped)
    {
    }
    // Of the have bytes at the front of buffer, drops those that cannot begin start and moves
    // the rest to the front: what is kept begins with start, or with the beginning of it, or
    // the limit was reached. Returns how many are kept.
    qint64 keep(quint8* buffer, qint64 have)
    {
        if (m_start.isEmpty() || m_found || m_droppedCount >= m_limit)
            return have;
        qint64 p = 0;
        while (p < have && m_droppedCount + p < m_limit &&
               std::memcmp(buffer + p, m_start.data(),
                           static_cast<size_t>(std::min(have - p, m_start.size()))) != 0)
            ++p;
        if (p > 0) {
            if (m_dropped)
                m_dropped->append(reinterpret_cast<const char*>(buffer), p);
            std::memmove(buffer, buffer + p, static_cast<size_t>(have - p));
            m_droppedCount += p;
        }
        m_found = have - p >= m_start.size();
        return have - p;
    }

private:
    QByteArrayView m_start;
    qint64 m_limit;
    QByteArray* m_dropped;
    qint64 m_droppedCount = 0;
    bool m_found = false;
};

// A read of n bytes by the line's rules (timeouts.h), for any kind of line: take(buffer, max)
// moves over the bytes already there and returns how many (throwing when the line failed);
// wait(ms) waits up to ms for more to come. A stop request ends the read between waits,
// which are kept short so that it takes effect quickly; events, when given, hears how long
// the line has been quiet. With start given, the read begins where it comes (readFrom).
template <typename Take, typename Wait>
qint64 readUnderTimeouts(quint8* buffer, qint64 n, QByteArrayView start, QByteArray* dropped,
                         const LinkTimeouts& timeouts, const CancelToken* cancel,
                         const QString& name, LineQuiet& quiet, LinkEvents* events, Take take,
                         Wait wait)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const auto begun = Clock::now();
    const auto totalDeadline = begun + milliseconds(timeouts.readTotalMs(n));
    auto lastByte = begun;
    ReadStart from(start, n, dropped);
    qint64 got = 0;
    while (got < n) {
        const qint64 r = take(buffer + got, n - got);
        if (r > 0) {
            got = from.keep(buffer, got + r);
            lastByte = Clock::now(); // when anything is kept, the newest byte is
            quiet.restart();
            if (std::exchange(quiet.told, false) && events)
                events->waiting(0);
            continue;
        }
        if (cancel && cancel->requested())
            throw KerflineError({ErrorKind::Stopped, name, QString()});
        if (events) {
            quiet.told = true;
            events->waiting(std::chrono::duration_cast<milliseconds>(Clock::now() - quiet.since).count());
        }
        auto deadline = totalDeadline;
        if (got > 0)
            deadline = std::min(deadline, lastByte + milliseconds(timeouts.readIntervalMs));
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
        wait(static_cast<int>(std::min<qint64>(left, kCancelSliceMs)));
    }
    return got;
}
