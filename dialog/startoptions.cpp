/*
 * Turns the command line into a StartOptions and keeps one set of them for the whole process.
 * arguments() gives the list, parse() reads it, and setCurrent() stores a result for current() to
 * hand out by reference. parse() returns an exit code when the program should end, 0 after help or
 * version and 2 after a usage error, and no value when it should go on.
 */
#include "startoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif

namespace {
StartOptions g_current;

// Words for the terminal the program was started from. A Windows GUI program has none of its
// own: it borrows its parent's console, if there is one.
void say(std::FILE* stream, const QString& text)
{
#ifdef Q_OS_WIN
    // Fails when the parent has no console or this process already has one; the text then goes
    // through the C stream below.
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE out = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
        DWORD written = 0;
        const std::wstring wide = text.toStdWString();
        // WriteConsoleW() writes only to a real console. With the output redirected to a file or a
        // pipe it fails, and the same text goes out as UTF-8 bytes.
        if (!::WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
            const QByteArray bytes = text.toUtf8();
            ::WriteFile(out, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        }
        return;
    }
#endif
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
} // namespace

std::optional<int> StartOptions::parse(const QStringList& arguments, StartOptions* options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Drives a cutting plotter on a serial port: name a job, a port and a size, and press\n"
        "\"CUT Perform\". kerfline-cli does the same from a terminal."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and end."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and end."));
    // Declared so that the parser accepts it and the help lists it; the value itself is taken from
    // the raw arguments by OperatorLanguage::asked() below.
    const QCommandLineOption lang(QStringLiteral("lang"),
                                  QStringLiteral("The operator's texts in Chinese (zh, the default) or "
                                                 "English (en), for this session."),
                                  QStringLiteral("zh|en"));
    const QCommandLineOption noSettings(QStringLiteral("no-settings"),
                                        QStringLiteral("Neither read nor write the remembered fields, "
                                                       "nor keep a journal of the runs."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("The cutter this window drives: its station, with "
                                                 "the fields it keeps."),
                                  QStringLiteral("P"));
    const QCommandLineOption pendant(QStringLiteral("pendant"),
                                     QStringLiteral("Serve the pendant page from the start (ADDRESS "
                                                    "127.0.0.1 unless given)."),
                                     QStringLiteral("[ADDRESS:]PORT"));
    const QCommandLineOption pendantCodeFile(
        QStringLiteral("pendant-code-file"),
        QStringLiteral("The pendant's access code, the first line of FILE (or KERFLINE_PENDANT_CODE): at "
                       "least 16 digits, 12 letters, or 9 letters and digits mixing upper and lower case."),
        QStringLiteral("FILE"));
    const QCommandLineOption pendantCode(
        QStringLiteral("pendant-code"),
        QStringLiteral("The same, on the command line, where every user of this machine can read it."),
        QStringLiteral("CODE"));
    const QCommandLineOption history(
        QStringLiteral("history"),
        QStringLiteral("What History... shows: a shop's history (kerfline-cli historian) in place of this "
                       "computer's journal."),
        QStringLiteral("FILE"));
    parser.addOptions({help, version, lang, noSettings, port, pendant, pendantCodeFile, pendantCode, history});
    // Qt's own options, which QApplication takes: -platform offscreen and the like.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The parser reports an error for an option it does not know, so these are declared, each with
    // a value and hidden from the help. In the mode set above, "-platform offscreen" is one long
    // option; by default it would be read as the short options p, l, a and so on.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "style",
                             "stylesheet", "session", "qwindowgeometry", "qwindowicon",
                             "qwindowtitle", "display", "geometry"}) {
        QCommandLineOption qt(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }
    // A flag without a value, hence outside the loop: declared like the others, it would take the
    // next argument, perhaps the job, as its value.
    QCommandLineOption reverse(QStringLiteral("reverse"));
    reverse.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(reverse);
    parser.addPositionalArgument(QStringLiteral("JOB"), QStringLiteral("The job file to open with."),
                                 QStringLiteral("[JOB]"));
    const QString name = QStringLiteral("kerfline");
    auto usage = [&](const QString& problem) {
        say(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for more.\n").arg(name, problem));
        return 2;
    };
    // parse() only reports a problem, where process() would print and end the program itself.
    // Errors come before help, so "--help" beside an unknown option is still a usage error.
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(help)) {
        // Qt names the program by its file; the help names it as it is typed.
        const QString text = parser.helpText();
        // The first line of Qt's text is its usage line. The rest is kept from the line break on,
        // so the new first line needs none of its own.
        const qsizetype usageEnd = text.indexOf(QLatin1Char('\n'));
        say(stdout, QStringLiteral("Usage: %1 [options] [JOB]").arg(name) + text.mid(usageEnd));
        return 0;
    }
    if (parser.isSet(version)) {
        say(stdout, QStringLiteral("%1 %2\n").arg(name, QStringLiteral(KERFLINE_VERSION)));
        return 0;
    }
    if (parser.positionalArguments().size() > 1)
        return usage(QStringLiteral("one job at a time, not %1").arg(parser.positionalArguments().size()));
    // Filled only here, past the early returns, so the caller's options stay untouched after help,
    // version or an error. An option not given leaves an empty string, and so does a missing job.
    StartOptions o;
    o.job = parser.positionalArguments().value(0);
    o.noSettings = parser.isSet(noSettings);
    o.port = parser.value(port);
    o.pendant = parser.value(pendant);
    o.pendantCode = parser.value(pendantCode);
    o.pendantCodeFile = parser.value(pendantCodeFile);
    o.history = parser.value(history);
    o.language = OperatorLanguage::asked(arguments);
    *options = o;
    return std::nullopt;
}

QStringList StartOptions::arguments(int argc, char** argv)
{
#ifdef Q_OS_WIN
    // The narrow arguments lose what the code page cannot hold: the system's own, in Unicode.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    QStringList list;
    int n = 0;
    // Gives null on failure, which leaves the list empty. The array and its strings are one block,
    // so a single LocalFree() releases them all.
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n)) {
        for (int i = 0; i < n; ++i)
            list << QString::fromWCharArray(wide[i]);
        ::LocalFree(wide);
    }
    return list;
#else
    QStringList list;
    // The program's name stays first in the list; the parser skips that element and starts with
    // the second.
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
#endif
}

const StartOptions& StartOptions::current()
{
    return g_current;
}

void StartOptions::setCurrent(const StartOptions& options)
{
    // A copy, so the caller's object may go afterwards. References from current() refer to this
    // one object and see the new values.
    g_current = options;
}
