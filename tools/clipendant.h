#pragma once

#include "commandline.h"
#include "events.h"
#include "outcome.h"

#include <QString>
#include <memory>
#include <optional>

class CancelToken;
class CliPendantState;

// --pendant [ADDRESS:]PORT and --pendant-code CODE: the command's progress served to a
// browser while it runs, with a Stop that asks the same as Ctrl-C.
class CliPendant {
public:
    CliPendant();
    ~CliPendant();
    static void addOptions(CommandLine& cl);

    // Serves when asked to, and prints the link and the code; when it cannot, tells why and
    // returns the exit status.
    std::optional<int> start(const CommandLine& cl, bool isCut, const QString& job, const QString& port,
               float size, qint64 startAt, CancelToken& interrupt);
    // The command's events go here too while it serves; null otherwise.
    LinkEvents* events();
    // Tells the pages how the command ended, then stops serving.
    void finish(const Outcome& outcome);

private:
    std::unique_ptr<CliPendantState> m_state;
};
