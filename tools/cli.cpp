// kerfline-cli: the cutter's commands from a terminal, and the virtual cutter.
#include "canceltoken.h"
#include "clicommands.h"
#include "systembeeper.h"
#ifdef KERFLINE_HAVE_SIM
#include "virtualcutter.h"
#endif

#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

QString cliUsage()
{
    QString text = QStringLiteral(
               "usage:\n"
               "  kerfline-cli console change-sheet|set-origin|reset-relay --port P [--trace] "
               "[--quiet]\n"
               "                       [--log FILE] [--reply-timeout MS]\n"
               "  kerfline-cli cut JOB --port P [--size S] [--blade-enter] [--from K] [--trace]\n"
               "                       [--quiet] [--log FILE] [--reply-timeout MS]\n"
               "  kerfline-cli inspect JOB [--size S] [--from K] [--json]\n"
               "  kerfline-cli preview JOB [--size S] [--from K] --png FILE [--width W] "
               "[--height H]\n"
               "  kerfline-cli sim [--log FILE] [cutter options]\n"
               "\n"
               "P is what the dialog's port field takes: a number n for /dev/ttyS<n-1>, a "
               "device path\n"
               "such as /dev/ttyUSB0, or sim for the built-in virtual cutter.\n");
#ifdef KERFLINE_HAVE_SIM
    text += QStringLiteral("\ncutter options:\n") + cutterOptionsHelp();
#endif
    return text;
}

namespace {
CancelToken g_interrupt;

extern "C" void onInterrupt(int)
{
    g_interrupt.request();
}

int usage(const char* problem = nullptr)
{
    if (problem)
        std::fprintf(stderr, "kerfline-cli: %s\n", problem);
    std::fprintf(stderr, "%s", cliUsage().toLocal8Bit().constData());
    return kExitUsage;
}

// Qt's own chatter that tells the operator nothing: a headless picture on a machine without a
// desktop session has no runtime folder, and Qt makes one of its own.
void quietQtNotices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}
} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietQtNotices);
    // Pictures are drawn headless: no display is needed, or used when there is one.
    const bool draws = argc > 1 && std::strcmp(argv[1], "preview") == 0;
    if (draws)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::unique_ptr<QCoreApplication> app =
        draws ? std::make_unique<QGuiApplication>(argc, argv)
              : std::make_unique<QCoreApplication>(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("-h") || command == QLatin1String("--help") ||
        command == QLatin1String("help")) {
        std::fprintf(stdout, "%s", cliUsage().toLocal8Bit().constData());
        return 0;
    }

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
#ifdef KERFLINE_HAVE_SIM
    installInProcessCutter();
#endif
    systemBeeper().setNotice([](const QString& reason) {
        std::fprintf(stderr, "kerfline-cli: no sound device (%s); tones are off.\n",
                     reason.toLocal8Bit().constData());
    });

    if (command == QLatin1String("console"))
        return runConsoleCommand(args, g_interrupt);
#ifdef KERFLINE_HAVE_SIM
    if (command == QLatin1String("sim"))
        return runSimCommand(args, g_interrupt);
#else
    if (command == QLatin1String("sim"))
        return usage("the virtual cutter needs pseudo-terminals, which this system has not");
#endif
    if (command == QLatin1String("cut"))
        return runCutCommand(args, g_interrupt);
    if (command == QLatin1String("inspect"))
        return runInspectCommand(args);
    if (command == QLatin1String("preview"))
        return runPreviewCommand(args);
    return usage(qPrintable(QStringLiteral("unknown command '%1'").arg(command)));
}
