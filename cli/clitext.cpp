#include "clitext.h"

#include "localpath.h"

#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

QStringList commandLineWords(int argc, char** argv)
{
    QStringList words;
#ifdef Q_OS_WIN
    // The narrow argv holds the code page's idea of each word: a name outside it is lost there.
    (void)argc;
    (void)argv;
    int count = 0;
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            words << QString::fromWCharArray(wide[i]);
        ::LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i)
        words << decodeLocalPath(QByteArray(argv[i]));
#endif
    return words;
}

void say(std::FILE* stream, const QString& text)
{
#ifdef Q_OS_WIN
    std::fflush(stream);
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
        DWORD written = 0;
        ::WriteConsoleW(handle, text.utf16(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = text.toUtf8();
#else
    const QByteArray bytes = encodeLocalPath(text);
#endif
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

QString shellQuoted(const QString& word, Shell shell)
{
    if (shell == Shell::Posix) {
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=@%+,-]+$"));
        if (plain.match(word).hasMatch())
            return word;
        QString quoted = word;
        quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        return QLatin1Char('\'') + quoted + QLatin1Char('\'');
    }
    // Letters and digits of any script, and what neither shell reads as its own.
    bool plain = !word.isEmpty();
    for (QChar c : word)
        plain = plain && (c.isLetterOrNumber() || QStringLiteral("_.\\/:=+-").contains(c));
    if (plain)
        return word;
    if (shell == Shell::PowerShell && (word.contains(QLatin1Char('$')) || word.contains(QLatin1Char('`')))) {
        // Single quotes take everything as it is, a single quote doubled.
        QString quoted = word;
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        return QLatin1Char('\'') + quoted + QLatin1Char('\'');
    }
    // Double quotes, read back whole by both shells. A program splits its command line with
    // the rule that backslashes before a quote escape it: those before a closing quote are
    // doubled. cmd.exe still expands %NAME% inside quotes when NAME is a variable it has (a
    // lone percent sign it leaves alone): then the percent signs go outside, escaped.
    auto quoted = [](QString part) {
        qsizetype backslashes = 0;
        while (backslashes < part.size() && part[part.size() - 1 - backslashes] == QLatin1Char('\\'))
            ++backslashes;
        return QLatin1Char('"') + part + QString(backslashes, QLatin1Char('\\')) + QLatin1Char('"');
    };
    const QStringList parts = word.split(QLatin1Char('%'));
    bool expands = false;
    for (qsizetype i = 1; i + 1 < parts.size(); ++i)
        expands = expands || (!parts[i].isEmpty() && qEnvironmentVariableIsSet(parts[i].toLocal8Bit().constData()));
    if (shell == Shell::PowerShell || !expands)
        return quoted(word);
    QStringList escaped;
    for (const QString& part : parts)
        escaped << quoted(part);
    return escaped.join(QStringLiteral("^%"));
}

QString pasteLine(const QString& label, const QStringList& words, bool windows)
{
    auto line = [&](Shell shell) {
        QStringList quoted;
        for (const QString& w : words)
            quoted << shellQuoted(w, shell);
        // PowerShell takes a quoted first word for a string, not a program, unless called.
        if (shell == Shell::PowerShell && !words.isEmpty() && quoted.front() != words.front())
            quoted.front().prepend(QStringLiteral("& "));
        return quoted.join(QLatin1Char(' '));
    };
    if (!windows)
        return QStringLiteral("%1: %2").arg(label, line(Shell::Posix));
    const QString cmd = line(Shell::Cmd), powerShell = line(Shell::PowerShell);
    if (cmd == powerShell)
        return QStringLiteral("%1: %2").arg(label, cmd);
    return QStringLiteral("%1 (cmd.exe): %2\n%1 (PowerShell): %3").arg(label, cmd, powerShell);
}

QString pasteLine(const QString& label, const QStringList& words)
{
#ifdef Q_OS_WIN
    return pasteLine(label, words, true);
#else
    return pasteLine(label, words, false);
#endif
}
