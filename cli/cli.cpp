// kerfline-cli: the cutter's commands from a terminal, and the virtual cutter.
#include "canceltoken.h"
#include "clicommands.h"
#include "clitext.h"
#include "commandline.h"
#include "runningmark.h"
#include "systembeeper.h"
#ifdef KERFLINE_HAVE_SIM
#include "virtualcutter.h"
#endif

#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
CancelToken g_interrupt;
volatile std::sig_atomic_t g_signal = 0;

extern "C" void onSignal(int signal)
{
    g_signal = signal;
    g_interrupt.request();
}

#ifdef KERFLINE_HAVE_SIM
const char* const kWhat = "The cutter's commands from a terminal, and a virtual cutter.\n";
const char* const kSimLine = "  sim                       play a virtual cutter on a pseudo-terminal\n";
const char* const kCommands = "cut, inspect, preview, console, history or sim";
#else
const char* const kWhat = "The cutter's commands from a terminal.\n";
const char* const kSimLine = "";
const char* const kCommands = "cut, inspect, preview, console or history";
#endif

#ifdef Q_OS_WIN
const char* const kPortLines =
    "P is what the dialog's port field takes: a number n or a name COMn for COMn, or\n"
    "socket://HOST:PORT or rfc2217://HOST:PORT for a serial device server.\n";
#else
const char* const kPortLines =
    "P is what the dialog's port field takes: a number n for /dev/ttyS<n-1>, a device such\n"
    "as /dev/ttyUSB0, socket://HOST:PORT or rfc2217://HOST:PORT for a serial device server,\n"
    "or sim for the virtual cutter built in.\n";
#endif

QString overview()
{
    return QStringLiteral("usage: kerfline-cli COMMAND [options]\n\n") + QLatin1String(kWhat) +
           QStringLiteral(
               "\n"
               "commands:\n"
               "  cut JOB --port P          send a job to the cutter\n"
               "  inspect JOB               tell what a job holds before it is cut\n"
               "  preview JOB --png FILE    draw a job to a PNG\n"
               "  console COMMAND --port P  send change-sheet, set-origin or reset-relay\n"
               "  history                   tell what was cut, when, and how it ended\n"
               "  historian --mqtt URL      record every station's runs from the shop's broker\n") +
           QLatin1String(kSimLine) + QLatin1Char('\n') + QLatin1String(kPortLines) +
           QStringLiteral("\n'kerfline-cli COMMAND --help' tells a command's options; --version "
                          "the version.\n");
}

// Qt's messages on standard error, never in a box. Its chatter that tells the operator nothing
// is left out: a headless picture on a machine without a desktop session has no runtime
// folder, and Qt makes one of its own; the pendant speaks plain HTTP, and needs no TLS. A fatal
// one ends the tool here, before Qt would abort.
void quietQtNotices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")) ||
                                 qstrcmp(context.category, "qt.network.ssl") == 0))
        return;
    say(stderr, qFormatLogMessage(type, context, message) + QLatin1Char('\n'));
    if (type == QtFatalMsg)
        std::_Exit(kExitFailed);
}

int run(const QString& command, const QStringList& words)
{
    if (command == QLatin1String("cut"))
        return runCutCommand(words, g_interrupt);
    if (command == QLatin1String("console"))
        return runConsoleCommand(words, g_interrupt);
    if (command == QLatin1String("inspect"))
        return runInspectCommand(words);
    if (command == QLatin1String("history"))
        return runHistoryCommand(words);
    if (command == QLatin1String("historian"))
        return runHistorianCommand(words, g_interrupt);
    if (command == QLatin1String("preview"))
        return runPreviewCommand(words);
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
#ifdef Q_OS_WIN
    // A tool in a script never waits on a box: no system error box for a missing disk, a file
    // that cannot open, or a crash.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#endif
    markRunning();
    qInstallMessageHandler(quietQtNotices);
    // The words as the system holds them: a job's name may be anything a name can be.
    QStringList words = commandLineWords(argc, argv);
    // Pictures are drawn without a window: the preview's, and the pendant's page's. Off
    // Windows no display is needed, or used when there is one; on Windows the system's own
    // platform draws with its fonts, and opens nothing.
    bool draws = !words.isEmpty() && words.first() == QLatin1String("preview") &&
                 !words.contains(QLatin1String("--help")) && !words.contains(QLatin1String("-h"));
    for (const QString& w : words)
        draws = draws || w.startsWith(QLatin1String("--pendant"));
#ifdef Q_OS_WIN
    // No window, so no screen's scale to follow.
    qputenv("QT_QPA_PLATFORM", "windows:dpiawareness=0");
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    std::unique_ptr<QCoreApplication> app =
        draws ? std::make_unique<QGuiApplication>(argc, argv)
              : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kerfline-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KERFLINE_VERSION));
    if (words.isEmpty())
        return CommandLine::usageError({}, QStringLiteral("a command is needed: %1").arg(QLatin1String(kCommands)));
    const QString command = words.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        say(stdout, overview());
        return kExitOk;
    }
    if (command == QLatin1String("--version")) {
        say(stdout, QStringLiteral("kerfline-cli %1\n").arg(QLatin1String(KERFLINE_VERSION)));
        return kExitOk;
    }
    if (command.startsWith(QLatin1Char('-')))
        return CommandLine::usageError({}, QStringLiteral("unknown option %1: a command comes first").arg(command));

    // A stop between frames, the port closed and the log written: then 128 + the signal.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#ifdef KERFLINE_HAVE_SIM
    installInProcessCutter();
#endif
    systemBeeper().setNotice([](const QString& reason) {
        say(stderr, QStringLiteral("kerfline-cli: no sound device (%1); tones are off.\n").arg(reason));
    });
    int status = run(command, words);
    if (status == kExitInterrupted && g_signal != 0)
        status = 128 + g_signal;
    // All is done, written and closed. The libraries' own farewells would follow, the network
    // library's among them, while the threads that served a browser finish: under Wine it can
    // wait for ever, and on Linux a pendant's thread still finishing as the network library
    // tears down its globals has been seen to corrupt the heap. Nothing is lost by ending here.
    // The sanitizers' builds end as usual, for their leak check.
    app.reset();
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
#elif !defined(KERFLINE_SANITIZED)
    std::_Exit(status);
#endif
    return status;
}
