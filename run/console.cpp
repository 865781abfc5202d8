#include "console.h"

#include "canceltoken.h"
#include "frame.h"
#include "portlink.h"
#include "replyreader.h"
#include "runrecord.h"

Outcome SendConsoleCommand(quint8 code, const QString& portField, LinkEvents& events,
                           Beeper& beeper, const CancelToken& cancel,
                           const LinkTimeouts& timeouts, RunRecord* given)
{
    RunRecord own;
    RunRecord& record = given ? *given : own;
    record.begin(false);
    Outcome outcome;
    outcome.command = Outcome::Command::Console;
    try {
        PortSession session(portField, timeouts, &cancel, &events);
        const Frame frame = buildFrame(code, {});
        g_port.write(frame.view());
        record.frameWritten();
        events.frameWritten(frame.view());

        quint8 reply[kConsoleReplySize] = {};
        const qint64 got = ReplyReader(g_port, events).read(reply, kConsoleReplySize);
        events.replyRead({reply, got});

        if (replyStatus(reply, got) == 0) {
            record.acknowledged();
            events.acknowledged();
            events.tone(2000, 100);
            beeper.Beep(2000, 100);
        }
    } catch (const KerflineError& e) {
        outcome = Outcome::fromFailure(e.failure());
        outcome.command = Outcome::Command::Console;
    }
    return record.end(outcome);
}
