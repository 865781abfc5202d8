#pragma once

#include "clibus.h"
#include "clinotes.h"
#include "commandline.h"
#include "runsession.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CancelToken;

// A command's session, as the command line asks for it: the run session with its journal
// (unless --no-journal) and what watches it from elsewhere, the pendant (--pendant [ADDRESS:]
// PORT, a page that shows the run and can stop it as Ctrl-C does) and the shop's message bus
// (--mqtt URL). What those say goes to standard error from a thread of its own.
class CliSession {
public:
    CliSession();
    ~CliSession();
    static void addOptions(CommandLine& cl);

    // Makes the session and starts what the command line asks for, and prints where; when it
    // cannot, tells why and returns the exit status. interrupt: the token Ctrl-C and the
    // signals set, which stops the command.
    std::optional<int> start(const CommandLine& cl, CancelToken& interrupt);
    RunSession& session() { return *m_session; }
    // Tells the watchers how the command ended, waits a while for the broker, then lets them
    // go; what they said is all written when this returns. False when the broker refused some
    // of what the command published.
    bool finish();

private:
    std::optional<int> startPendant(const CommandLine& cl);

    NoteWriter m_notes; // outlives those who write to it
    std::unique_ptr<RunSession> m_session;
    CliBus m_bus;
};
