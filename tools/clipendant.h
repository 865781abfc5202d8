#pragma once

#include "commandline.h"
#include "events.h"
#include "outcome.h"

#include <QString>
#include <memory>
#include <optional>

class CancelToken;
class CliPendantState;
class RunRecord;

// --pendant [ADDRESS:]PORT and --pendant-code CODE: the command's progress served to a
// browser while it runs, with a Stop that asks the same as Ctrl-C.
class CliPendant {
public:
    CliPendant();
    ~CliPendant();
    static void addOptions(CommandLine& cl);

    // Serves when asked to, and prints the link and the code; when it cannot, tells why and
    // returns the exit status.
    // record: the command's, which the pages are shown.
    std::optional<int> start(const CommandLine& cl, bool isCut, const QString& job, const QString& port,
               float size, qint64 startAt, std::shared_ptr<const RunRecord> record,
                             CancelToken& interrupt);
    // The command's events go here too while it serves; null otherwise.
    LinkEvents* events();
    // Tells the pages how the command ended, as its record says, then stops serving.
    void finish();

private:
    std::unique_ptr<CliPendantState> m_state;
};
