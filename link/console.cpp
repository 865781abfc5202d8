/*
 * Runs one exchange: a frame with no coordinates goes out, one reply is read, and the result or a
 * thrown KerflineError comes back as an Outcome.
 */
#include "console.h"

#include "canceltoken.h"
#include "frame.h"
#include "portlink.h"

Outcome SendConsoleCommand(quint8 code, const QString& portField, LinkEvents& events,
                           Beeper& beeper, const CancelToken& cancel,
                           const LinkTimeouts& timeouts)
{
    Outcome outcome;
    outcome.command = Outcome::Command::Console;
    try {
        PortSession session(portField, timeouts, &cancel, &events);
        const Frame frame = buildFrame(code, {});
        g_port.write(frame.view());
        // Counted only once write() has returned: a failed write reports 0 frames sent, a failed
        // read 1.
        outcome.framesSent = 1;
        events.frameWritten(frame.view());

        quint8 reply[kConsoleReplySize] = {};
        const qint64 got = g_port.read(reply, kConsoleReplySize);
        events.replyRead({reply, got});

        // A nonzero status is a result, not a failure: the outcome goes back with one
        // unacknowledged frame.
        if (replyStatus(reply, got) == 0) {
            outcome.acknowledged = true;
            events.acknowledged();
            events.tone(2000, 100);
            beeper.Beep(2000, 100);
        } else {
            outcome.unacknowledged = 1;
        }
        return outcome;
    } catch (const KerflineError& e) {
        Outcome failed = Outcome::fromFailure(e.failure());
        failed.command = Outcome::Command::Console;
        failed.framesSent = outcome.framesSent;
        return failed;
    }
}
