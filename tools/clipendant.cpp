#include "clipendant.h"
#include "clitext.h"

#include "canceltoken.h"
#include "clicommands.h"

#include <cstdio>

#ifdef KERFLINE_HAVE_PENDANT
#include "access.h"
#include "pendant.h"
#include "runboard.h"

class CliPendantState {
public:
    RunBoard board;
    Pendant pendant{board};
};

CliPendant::CliPendant() = default;
CliPendant::~CliPendant() = default;

void CliPendant::addOptions(CommandLine& cl)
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

std::optional<int> CliPendant::start(const CommandLine& cl, bool isCut, const QString& job, const QString& port,
                       float size, qint64 startAt, std::shared_ptr<const RunRecord> record,
                                     CancelToken& interrupt)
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
    m_state = std::make_unique<CliPendantState>();
    m_state->pendant.setNoteSink([](const QString& note) {
        say(stderr, QStringLiteral("kerfline-cli: %1\n").arg(note));
    });
    if (!m_state->pendant.start(options, &error)) {
        say(stderr, QStringLiteral("kerfline-cli: %1\n").arg(error));
        m_state.reset();
        return kExitFailed;
    }
    RunBoard::Command command;
    command.isCut = isCut;
    command.jobPath = job;
    command.port = port;
    command.size = size;
    command.startAt = startAt;
    m_state->board.begin(command, std::move(record), [&interrupt] { interrupt.request(); });
    say(stderr, QStringLiteral("kerfline-cli: pendant at %1, access code %2\n")
                    .arg(m_state->pendant.url().toString(), PendantAccess::grouped(m_state->pendant.code())));
    std::fflush(stderr);
    return std::nullopt;
}

LinkEvents* CliPendant::events()
{
    return m_state ? &m_state->board : nullptr;
}

void CliPendant::finish()
{
    if (!m_state)
        return;
    m_state->board.end();
    m_state->pendant.stop();
}
#else
class CliPendantState {};
CliPendant::CliPendant() = default;
CliPendant::~CliPendant() = default;
void CliPendant::addOptions(CommandLine&) {}
std::optional<int> CliPendant::start(const CommandLine&, bool, const QString&, const QString&,
                                     float, qint64, std::shared_ptr<const RunRecord>, CancelToken&)
{
    return std::nullopt;
}
LinkEvents* CliPendant::events()
{
    return nullptr;
}
void CliPendant::finish() {}
#endif
