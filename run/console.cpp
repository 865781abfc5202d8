/*
 * Sends a single command frame over the port and waits for its reply, passing link events to both
 * the caller and a run model; a KerflineError on the way becomes the returned outcome.
 */
#include "console.h"

#include "canceltoken.h"
#include "frame.h"
#include "portlink.h"
#include "replyreader.h"
#include "runmodel.h"
#include "trace.h"

Outcome SendConsoleCommand(quint8 code, const QString& portField, LinkEvents& callers,
                           Beeper& beeper, const CancelToken& cancel,
                           const LinkTimeouts& timeouts, RunModel* given)
{
    RunModel own;
    RunModel& model = given ? *given : own;
    EventFanOut events{&callers, &model};
    model.beginRecords(false);
    Outcome outcome;
    outcome.command = Outcome::Command::Console;
    try {
        PortSession session(portField, timeouts, &cancel, &events);
        const Frame frame = buildFrame(code, {});
        g_port.write(frame.view());
        model.frameSent();
        events.frameWritten(frame.view());

        quint8 reply[kConsoleReplySize] = {};
        const qint64 got = ReplyReader(g_port, events).read(reply, kConsoleReplySize);
        events.replyRead({reply, got});

        // The buffer starts as zeros and status 0 means acknowledged, so got has to tell
        // replyStatus how many bytes really came.
        if (replyStatus(reply, got) == 0) {
            model.frameAcknowledged();
            events.acknowledged();
            events.tone(2000, 100);
            beeper.Beep(2000, 100);
        }
    } catch (const KerflineError& e) {
        outcome = Outcome::fromFailure(e.failure());
        // The assignment above replaced the whole outcome, so the command is set again.
        outcome.command = Outcome::Command::Console;
    }
    return model.end(outcome);
}
