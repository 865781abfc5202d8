#include "kerflineapp.h"
#include "language.h"
#include "remembered.h"
#include "runningmark.h"
#include "startoptions.h"
#include "startupprobe.h"
#include "systembeeper.h"
#include "terminationsignal.h"
#ifdef KERFLINE_HAVE_SIM
#include "virtualcutter.h"
#endif

#include <QApplication>

#ifdef KERFLINE_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>

#include <thread>
#endif

#ifdef Q_OS_WIN
#include <windows.h>

namespace {
QtMessageHandler g_debuggerMessages = nullptr;

// A window program has no console, so Qt gives its messages to the debugger alone. When its
// standard error goes somewhere all the same (a file, a pipe), they go there too.
void messagesToStandardError()
{
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (::GetConsoleWindow() || !err || err == INVALID_HANDLE_VALUE || ::GetFileType(err) == FILE_TYPE_UNKNOWN)
        return;
    g_debuggerMessages = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                                   const QString& message) {
        const QByteArray line = qFormatLogMessage(type, context, message).toUtf8() + '\n';
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.constData(), static_cast<DWORD>(line.size()),
                    &written, nullptr);
        if (g_debuggerMessages)
            g_debuggerMessages(type, context, message);
    });
}
} // namespace
#endif

int main(int argc, char** argv)
{
    // --help and --version answer on the terminal, before there is any window system.
    StartOptions options;
    if (const auto status = StartOptions::parse(StartOptions::arguments(argc, argv), &options))
        return *status;
    StartOptions::setCurrent(options);
#ifdef KERFLINE_HAVE_FONTCONFIG
    // The first paint waits for fontconfig to read its configuration and caches, and for a
    // font with the operator's Chinese: done meanwhile on another core, while Qt connects to
    // the display and builds the window. Qt then finds them read.
    std::thread fonts([] {
        if (!FcInit())
            return;
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn"));
        if (!pattern)
            return;
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result))
            FcFontSetDestroy(set);
        FcPatternDestroy(pattern);
    });
    struct Joined {
        std::thread& t;
        ~Joined() { t.join(); }
    } joined{fonts};
#endif
#ifdef Q_OS_WIN
    messagesToStandardError();
#endif
    markRunning();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kerfline"));
    QApplication::setOrganizationName(QStringLiteral("kerfline"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
    // The fields, the window and the language as the last session left them, unless
    // --no-settings asks for a start that neither reads nor writes them.
    Remembered::setEnabled(!options.noSettings);
    // The operator's texts are Chinese unless --lang en, KERFLINE_LANG=en or the menu, last
    // time, asked for English.
    OperatorLanguage::set(options.language.value_or(
        Remembered::language().value_or(OperatorLanguage::Language::Chinese)));
#ifdef KERFLINE_HAVE_SIM
    installInProcessCutter();
#endif
    systemBeeper().setNotice([](const QString& reason) {
        qWarning("kerfline: no sound device (%s); tones are off.", qPrintable(reason));
    });
    // SIGTERM and the like close the window as the operator would, keeping the run's place.
    TerminationSignal::install();
    StartupProbe probe;
    if (StartupProbe::wanted())
        app.installEventFilter(&probe);
    theApp.InitInstance();
    return 0;
}
