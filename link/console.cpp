#include "console.h"

#include "canceltoken.h"
#include "frame.h"
#include "seriallink.h"

Outcome SendConsoleCommand(quint8 code, const QString& portField, LinkEvents& events,
                           Beeper& beeper, const CancelToken& cancel,
                           const LinkTimeouts& timeouts)
{
    try {
        PortSession session(portField, timeouts, &cancel);
        const Frame frame = buildFrame(code, {});
        g_port.write(frame.view());
        events.frameWritten(frame.view());

        quint8 reply[kConsoleReplySize] = {};
        const qint64 got = g_port.read(reply, kConsoleReplySize);
        events.replyRead({reply, got});

        Outcome outcome;
        if (replyStatus(reply, got) == 0) {
            outcome.acknowledged = true;
            events.acknowledged();
            events.tone(2000, 100);
            beeper.Beep(2000, 100);
        }
        return outcome;
    } catch (const KerflineError& e) {
        return Outcome::fromFailure(e.failure());
    }
}
