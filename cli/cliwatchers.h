#pragma once

#include "clibus.h"
#include "clinotes.h"
#include "commandline.h"
#include "events.h"
#include "runboard.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CancelToken;
class CliPendantState;
class RunRecord;

// What watches a command from elsewhere, all reading one board that the command's events
// feed: the pendant (--pendant [ADDRESS:]PORT), a page that shows the run and can stop it as
// Ctrl-C does, and the shop's message bus (--mqtt URL).
class CliWatchers {
public:
    CliWatchers();
    ~CliWatchers();
    static void addOptions(CommandLine& cl);

    // Starts what the command line asks for, and prints where; when it cannot, tells why and
    // returns the exit status. record: the command's, which the watchers are shown; resume:
    // the words an end event gives for going on where the command ended.
    std::optional<int> start(const CommandLine& cl, const RunBoard::Command& command,
                             std::shared_ptr<const RunRecord> record, CancelToken& interrupt,
                             std::function<QString(const RunBoard::Snapshot&)> resume = {});
    // The command's events go here too while something watches; null otherwise.
    LinkEvents* events();
    // Tells the watchers how the command ended, as its record says, then lets them go.
    void finish();

private:
    std::optional<int> startPendant(const CommandLine& cl);

    NoteWriter m_notes; // outlives those who write to it
    RunBoard m_board;
    bool m_watched = false;
    std::unique_ptr<CliPendantState> m_pendant;
    CliBus m_bus;
};
