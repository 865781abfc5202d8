/*
 * Starts the pendant and the bus, as the command line asks, around one run board and lets them go
 * at the end. start() brings up the pendant, then the bus, and begins the board only if one of
 * them is on; m_watched records that, and events() and finish() go by it. The run feeds the board
 * through events(), and what the watchers have to say goes to m_notes. An empty optional means go
 * on, a value is the exit status.
 */
#include "cliwatchers.h"
#include "clitext.h"

#include "canceltoken.h"
#include "clicommands.h"
#include "clibus.h"

#include <cstdio>

#ifdef KERFLINE_HAVE_PENDANT
#include "access.h"
#include "pendant.h"

// Holds the pendant behind m_pendant. Both builds define the class, here and empty below, so the
// code that only tests the pointer compiles in either.
class CliPendantState {
public:
    explicit CliPendantState(RunBoard& board) : pendant(board) {}
    Pendant pendant;
};

namespace {
void addPendantOptions(CommandLine& cl)
{
    cl.addValue(QStringLiteral("pendant"), QStringLiteral("[ADDRESS:]PORT"),
                QStringLiteral("serve a page that shows the run and can stop it (ADDRESS "
                               "127.0.0.1 unless given; 0.0.0.0 opens it to the network)"));
    cl.addValue(QStringLiteral("pendant-code-file"), QStringLiteral("FILE"),
                QStringLiteral("the page's access code, the first line of FILE (or "
                               "KERFLINE_PENDANT_CODE; default: 16 random digits, printed). It must "
                               "be hard to guess: at least 16 digits, 12 letters, or 9 letters and "
                               "digits mixing upper and lower case"));
    cl.addValue(QStringLiteral("pendant-code"), QStringLiteral("CODE"),
                QStringLiteral("the same, on the command line, where every user of this machine "
                               "can read it"));
    cl.addValue(QStringLiteral("pendant-lang"), QStringLiteral("zh|en"),
                QStringLiteral("the page's language (default zh)"));
}
} // namespace

std::optional<int> CliWatchers::startPendant(const CommandLine& cl)
{
    if (!cl.isSet(QStringLiteral("pendant"))) {
        for (const char* needs : {"pendant-code", "pendant-code-file", "pendant-lang"})
            if (cl.isSet(QLatin1String(needs)))
                return cl.usageError(QStringLiteral("--%1 needs --pendant").arg(QLatin1String(needs)));
        return std::nullopt;
    }
    PendantOptions options;
    QString error;
    if (!PendantOptions::parseListen(cl.value(QStringLiteral("pendant")), &options, &error))
        return cl.usageError(QStringLiteral("--pendant: %1").arg(error));
    if (cl.isSet(QStringLiteral("pendant-code")))
        say(stderr, QStringLiteral("kerfline-cli: --pendant-code can be read by every user of this "
                                   "machine; --pendant-code-file or KERFLINE_PENDANT_CODE keep it to you.\n"));
    if (!PendantOptions::codeFrom(cl.value(QStringLiteral("pendant-code-file")),
                                  cl.value(QStringLiteral("pendant-code")), &options.code, &error))
        return cl.usageError(QStringLiteral("--pendant-code-file: %1").arg(error));
    if (!options.code.isEmpty())
        if (const QString problem = PendantOptions::codeProblem(options.code); !problem.isEmpty())
            return cl.usageError(QStringLiteral("the pendant's code: %1").arg(problem));
    const QString lang = cl.isSet(QStringLiteral("pendant-lang"))
                             ? cl.value(QStringLiteral("pendant-lang"))
                             : QStringLiteral("zh");
    if (lang != QLatin1String("zh") && lang != QLatin1String("en"))
        return cl.usageError(QStringLiteral("--pendant-lang: '%1' is not zh or en").arg(lang));
    options.english = lang == QLatin1String("en");
    // Made only once the options have been read without error, so a usage error leaves m_pendant
    // null.
    m_pendant = std::make_unique<CliPendantState>(m_board);
    m_pendant->pendant.setNoteSink([this](const QString& note) { m_notes.post(note); });
    if (!m_pendant->pendant.start(options, &error)) {
        say(stderr, QStringLiteral("kerfline-cli: %1\n").arg(error));
        // A set m_pendant means the pendant runs: start() and finish() go by it, so one that
        // failed must not stay.
        m_pendant.reset();
        return kExitFailed;
    }
    say(stderr, QStringLiteral("kerfline-cli: pendant at %1, access code %2\n")
                    .arg(m_pendant->pendant.url().toString(), PendantAccess::grouped(m_pendant->pendant.code())));
    std::fflush(stderr);
    return std::nullopt;
}
#else
class CliPendantState {};
namespace {
void addPendantOptions(CommandLine&) {}
} // namespace
std::optional<int> CliWatchers::startPendant(const CommandLine&)
{
    return std::nullopt;
}
#endif

CliWatchers::CliWatchers() = default;
// Defined here, where CliPendantState is a complete type: a unique_ptr can only delete one.
CliWatchers::~CliWatchers() = default;

void CliWatchers::addOptions(CommandLine& cl)
{
    addPendantOptions(cl);
    CliBus::addOptions(cl);
}

std::optional<int> CliWatchers::start(const CommandLine& cl, const RunBoard::Command& command,
                                      std::shared_ptr<const RunRecord> record, CancelToken& interrupt,
                                      std::function<QString(const RunBoard::Snapshot&)> resume)
{
    if (const auto status = startPendant(cl))
        return status;
    if (const auto status = m_bus.start(cl, m_board, std::move(resume), m_notes))
        return status;
    // In a build without the pendant m_pendant stays null and the bus alone decides.
    m_watched = m_pendant || m_bus.isOn();
    // The board's stop callback holds interrupt by reference, so the token must outlive the
    // board's use of it. A stop asked through the board sets the same token that the caller passed
    // in.
    if (m_watched)
        m_board.begin(command, std::move(record), [&interrupt] { interrupt.request(); });
    return std::nullopt;
}

LinkEvents* CliWatchers::events()
{
    return m_watched ? &m_board : nullptr;
}

void CliWatchers::finish()
{
    if (!m_watched)
        return;
    // Ended while the pendant and the bus still run, so they can pass on the end. The notes are
    // flushed last, since both may post while they stop.
    m_board.end();
#ifdef KERFLINE_HAVE_PENDANT
    if (m_pendant)
        m_pendant->pendant.stop();
#endif
    m_bus.finish();
    m_notes.flush();
}
