/*
 * Sets up a run session from the command line, with its journal, pendant and bus, and takes it
 * down again. start() makes the session first, since the pendant belongs to it and the bus is
 * given it; session() may be used only after that. Notes from all three go through m_notes. In
 * start() and startPendant() an empty optional means go on, and a value is the exit status to
 * return.
 */
#include "clisession.h"
#include "clitext.h"

#include "canceltoken.h"
#include "clicommands.h"
#include "clibus.h"

#include <cstdio>

#include <QHostInfo>

#ifdef KERFLINE_HAVE_PENDANT
#include "access.h"
#include "pendant.h"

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

std::optional<int> CliSession::startPendant(const CommandLine& cl)
{
    if (!cl.isSet(QStringLiteral("pendant"))) {
        // The options that go with the pendant are refused without it rather than ignored:
        // --pendant-lang en alone is a usage error.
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
    // An empty code is let through: the help promises 16 random digits in that case. A given one,
    // from whichever source, must pass codeProblem().
    if (!options.code.isEmpty())
        if (const QString problem = PendantOptions::codeProblem(options.code); !problem.isEmpty())
            return cl.usageError(QStringLiteral("the pendant's code: %1").arg(problem));
    const QString lang = cl.isSet(QStringLiteral("pendant-lang"))
                             ? cl.value(QStringLiteral("pendant-lang"))
                             : QStringLiteral("zh");
    if (lang != QLatin1String("zh") && lang != QLatin1String("en"))
        return cl.usageError(QStringLiteral("--pendant-lang: '%1' is not zh or en").arg(lang));
    options.english = lang == QLatin1String("en");
    Pendant& pendant = m_session->pendant();
    // Notes may come from the pendant's own threads, so they are queued and do not wait for the
    // terminal. The sink holds this object, which must outlive the pendant's use of it.
    pendant.setNoteSink([this](const QString& note) { m_notes.post(note); });
    if (!pendant.start(options, &error)) {
        say(stderr, QStringLiteral("kerfline-cli: %1\n").arg(error));
        return kExitFailed;
    }
    // Asked of the pendant after its start, as the code may be one it made up.
    say(stderr, QStringLiteral("kerfline-cli: pendant at %1, access code %2\n")
                    .arg(pendant.url().toString(), PendantAccess::grouped(pendant.code())));
    std::fflush(stderr);
    return std::nullopt;
}
#else
namespace {
void addPendantOptions(CommandLine&) {}
} // namespace
// Built without the pendant, its options are not declared and there is nothing to start.
std::optional<int> CliSession::startPendant(const CommandLine&)
{
    return std::nullopt;
}
#endif

CliSession::CliSession() = default;

CliSession::~CliSession()
{
    // The session first: nothing it runs writes notes once it has gone.
    m_session.reset();
}

void CliSession::addOptions(CommandLine& cl)
{
    addPendantOptions(cl);
    CliBus::addOptions(cl);
    cl.addFlag(QStringLiteral("no-journal"),
               QStringLiteral("keep no row of the command in the journal, and so no place to go on "
                              "from (--resume)"));
}

std::optional<int> CliSession::start(const CommandLine& cl, CancelToken& interrupt)
{
    RunSession::Options options;
    options.program = QStringLiteral("kerfline-cli");
    // The machine's host name stands in when --mqtt-station is not given.
    options.station = cl.isSet(QStringLiteral("mqtt-station")) ? cl.value(QStringLiteral("mqtt-station"))
                                                                : QHostInfo::localHostName();
    // With --no-journal the path stays as RunSession::Options sets it, which is how the session is
    // told to keep none.
    if (!cl.isSet(QStringLiteral("no-journal")))
        options.journalPath = Journal::defaultPath();
    options.stop = &interrupt;
    m_session = std::make_unique<RunSession>(options);
    m_session->journal().setProblemSink([this](const QString& problem) { m_notes.post(problem); });
    // When a watcher fails to start the session is kept, so finish() can still stop and flush what
    // was started.
    if (const auto status = startPendant(cl))
        return status;
    if (const auto status = m_bus.start(cl, *m_session, m_notes))
        return status;
    return std::nullopt;
}

bool CliSession::finish()
{
    if (!m_session)
        return true;
#ifdef KERFLINE_HAVE_PENDANT
    // The order matters: the pendant and the bus may still post notes while they end, and the
    // journal may report a problem while it is flushed, so the notes go last. The wait for the
    // journal is given as kCloseWaitMs.
    m_session->pendant().stop();
#endif
    const bool published = m_bus.finish();
    m_session->journal().flush(Journal::kCloseWaitMs);
    m_notes.flush();
    return published;
}
