#pragma once

#include "events.h"
#include "outcome.h"
#include "timeouts.h"

#include <QString>

class CancelToken;
class RunModel;

enum ConsoleCode : quint8 {
    kSetOrigin = 12,
    kResetRelay = 13,
    kChangeSheet = 14,
};

// Opens the port the field names, sends the 7-byte frame of code, reads one 7-byte reply and
// closes the port. Acknowledged only when the reply's status byte came and is 0; then
// events.acknowledged() and a 2000 Hz tone of 100 ms. What it does goes into model, when one
// is given, as it happens: its counts, and its events.
Outcome SendConsoleCommand(quint8 code, const QString& portField, LinkEvents& events,
                           Beeper& beeper, const CancelToken& cancel,
                           const LinkTimeouts& timeouts = {}, RunModel* model = nullptr);
