// kerfline-cli: the cutter's commands from a terminal, and the virtual cutter.
#include "canceltoken.h"
#include "clicommands.h"
#include "commandline.h"
#include "localpath.h"
#include "systembeeper.h"
#ifdef KERFLINE_HAVE_SIM
#include "virtualcutter.h"
#endif

#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {
// At file scope because a signal handler takes no argument of its own. The cut, console and sim
// commands get it from run() and end early once it is requested.
CancelToken g_interrupt;
// The type a signal handler may write to; 0 means no signal has come.
volatile std::sig_atomic_t g_signal = 0;

// Stores the number before making the request, so that it is there for main() when a command ends
// because of it.
extern "C" void onSignal(int signal)
{
    g_signal = signal;
    g_interrupt.request();
}

#ifdef KERFLINE_HAVE_SIM
const char* const kSimLine = "  sim                       play a virtual cutter on a pseudo-terminal\n";
#else
// Empty, so that the usage text does not list a command this build cannot run.
const char* const kSimLine = "";
#endif

#ifdef Q_OS_WIN
const char* const kPortLines =
    "P is what the dialog's port field takes: a number n for COMn, or socket://HOST:PORT or\n"
    "rfc2217://HOST:PORT for a serial device server.\n";
#else
const char* const kPortLines =
    "P is what the dialog's port field takes: a number n for /dev/ttyS<n-1>, a device such\n"
    "as /dev/ttyUSB0, socket://HOST:PORT or rfc2217://HOST:PORT for a serial device server,\n"
    "or sim for the virtual cutter built in.\n";
#endif

QString overview()
{
    return QStringLiteral(
               "usage: kerfline-cli COMMAND [options]\n"
               "\n"
               "The cutter's commands from a terminal, and a virtual cutter.\n"
               "\n"
               "commands:\n"
               "  cut JOB --port P          send a job to the cutter\n"
               "  inspect JOB               tell what a job holds before it is cut\n"
               "  preview JOB --png FILE    draw a job to a PNG\n"
               "  console COMMAND --port P  send change-sheet, set-origin or reset-relay\n") +
           QLatin1String(kSimLine) + QLatin1Char('\n') + QLatin1String(kPortLines) +
           QStringLiteral("\n'kerfline-cli COMMAND --help' tells a command's options; --version "
                          "the version.\n");
}

// Qt's own chatter that tells the operator nothing: a headless picture on a machine without a
// desktop session has no runtime folder, and Qt makes one of its own.
void quietQtNotices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    // Everything else goes to stderr, which leaves stdout to the command's own output.
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// Expects the words without the command itself, which main() has already taken off.
int run(const QString& command, const QStringList& words)
{
    if (command == QLatin1String("cut"))
        return runCutCommand(words, g_interrupt);
    if (command == QLatin1String("console"))
        return runConsoleCommand(words, g_interrupt);
    if (command == QLatin1String("inspect"))
        return runInspectCommand(words);
    if (command == QLatin1String("preview"))
        return runPreviewCommand(words);
    // Known in every build, so that one without the simulator gives the reason instead of calling
    // the command unknown.
    if (command == QLatin1String("sim")) {
#ifdef KERFLINE_HAVE_SIM
        return runSimCommand(words, g_interrupt);
#else
        return CommandLine::usageError(
            {}, QStringLiteral("the virtual cutter needs pseudo-terminals, which this system has not"));
#endif
    }
    return CommandLine::usageError({}, QStringLiteral("unknown command '%1'").arg(command));
}
} // namespace

int main(int argc, char** argv)
{
    // Installed before the application object, whose construction can already produce warnings.
    qInstallMessageHandler(quietQtNotices);
    // Pictures are drawn headless: no display is needed, or used when there is one. The
    // pendant's page shows one too.
    bool draws = argc > 1 && std::strcmp(argv[1], "preview") == 0;
    // Looks at the raw arguments, because the kind of application must be settled before one
    // exists. Comparing nine characters accepts both --pendant and --pendant=VALUE.
    for (int i = 1; i < argc; ++i)
        draws = draws || std::strncmp(argv[i], "--pendant", 9) == 0;
    // Has to be set before QGuiApplication is constructed, as that is when Qt loads its platform
    // plugin.
    if (draws)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Drawing needs the GUI class; the other commands get the core one and so load no platform
    // plugin. The pointer keeps the object alive until main() returns.
    const std::unique_ptr<QCoreApplication> app =
        draws ? std::make_unique<QGuiApplication>(argc, argv)
              : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kerfline-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KERFLINE_VERSION));
    // The words as the system gave them: a job's name need not be UTF-8.
    QStringList words;
    // Comes after the application object, which removes the options Qt itself understands from
    // argv and lowers argc.
    for (int i = 1; i < argc; ++i)
        words << decodeLocalPath(QByteArray(argv[i]));
    // Guards takeFirst(), which must not be called on an empty list.
    if (words.isEmpty())
        return CommandLine::usageError({}, QStringLiteral("a command is needed: cut, inspect, "
                                                          "preview, console or sim"));
    const QString command = words.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        std::printf("%s", overview().toLocal8Bit().constData());
        return kExitOk;
    }
    if (command == QLatin1String("--version")) {
        std::printf("kerfline-cli %s\n", KERFLINE_VERSION);
        return kExitOk;
    }
    // Catches an option put ahead of the command, as in "--port sim cut", which would otherwise be
    // reported as an unknown command.
    if (command.startsWith(QLatin1Char('-')))
        return CommandLine::usageError({}, QStringLiteral("unknown option %1: a command comes first").arg(command));

    // A stop between frames, the port closed and the log written: then 128 + the signal.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#ifdef KERFLINE_HAVE_SIM
    // Set up before run(), so that it is in place when a command opens its port.
    installInProcessCutter();
#endif
    // Also set before run(), so that a failure at the very first tone is reported. It goes to
    // stderr and leaves stdout as it would be with sound.
    systemBeeper().setNotice([](const QString& reason) {
        std::fprintf(stderr, "kerfline-cli: no sound device (%s); tones are off.\n",
                     reason.toLocal8Bit().constData());
    });
    const int status = run(command, words);
    // The shell's convention: SIGINT (2) gives 130, SIGTERM (15) gives 143. Both conditions count:
    // a command that finished although a signal came late keeps its own status.
    if (status == kExitInterrupted && g_signal != 0)
        return 128 + g_signal;
    return status;
}
