#pragma once

#include "canceltoken.h"
#include "events.h"
#include "failure.h"
#include "timeouts.h"

#include <QByteArrayView>
#include <QString>
#include <algorithm>
#include <chrono>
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
    virtual qint64 read(quint8* buffer, qint64 n) = 0;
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

// A read of n bytes by the line's rules (timeouts.h), for any kind of line: take(buffer, max)
// moves over the bytes already there and returns how many (throwing when the line failed);
// wait(ms) waits up to ms for more to come. A stop request ends the read between waits,
// which are kept short so that it takes effect quickly; events, when given, hears how long
// the line has been quiet.
template <typename Take, typename Wait>
qint64 readUnderTimeouts(quint8* buffer, qint64 n, const LinkTimeouts& timeouts,
                         const CancelToken* cancel, const QString& name, LineQuiet& quiet,
                         LinkEvents* events, Take take, Wait wait)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const auto start = Clock::now();
    const auto totalDeadline = start + milliseconds(timeouts.readTotalMs(n));
    auto lastByte = start;
    qint64 got = 0;
    while (got < n) {
        const qint64 r = take(buffer + got, n - got);
        if (r > 0) {
            got += r;
            lastByte = Clock::now();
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
