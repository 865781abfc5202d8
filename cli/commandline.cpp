/*
 * Takes the declaration of a command's options and arguments, checks its words against them and
 * lays out its help. The add functions feed Qt's parser, which reads the values, and lists of
 * entries, which parse() and help() go through. They must therefore run before parse(), and
 * isSet(), value() and positional() have something to give only after it.
 */
#include "commandline.h"

#include "clitext.h"

#include "clicommands.h"

#include <algorithm>
#include <cstdio>

CommandLine::CommandLine(const QString& command, const QString& synopsis, const QString& about)
    : m_command(command), m_synopsis(synopsis), m_about(about)
{
    // --port, never -p -o -r -t: every option is a long one (parse() refuses single dashes).
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    addFlag(QStringLiteral("help"), QStringLiteral("show this help and end"));
}

void CommandLine::addFlag(const QString& name, const QString& help)
{
    m_parser.addOption(QCommandLineOption(name, help));
    m_options.push_back({name, {}, help});
}

// A non-empty valueName is what marks the option as taking a value, both for Qt and for parse();
// with an empty one it would be a flag.
void CommandLine::addValue(const QString& name, const QString& valueName, const QString& help)
{
    m_parser.addOption(QCommandLineOption(name, help, valueName));
    m_options.push_back({name, valueName, help});
}

// Kept for the help alone: Qt's parser is not told, and parse() does not compare the words given
// with this list.
void CommandLine::addPositional(const QString& name, const QString& help)
{
    m_positionals.push_back({name, {}, help});
}

int CommandLine::usageError(const QString& command, const QString& problem)
{
    // The blank after the command is part of its argument, so an empty command gives 'kerfline-cli
    // --help' and "cut" gives 'kerfline-cli cut --help'. One arg() call fills both places, so a %2
    // inside a word the user typed is left alone.
    say(stderr, QStringLiteral("kerfline-cli: %1\nTry 'kerfline-cli %2--help' for more.\n")
                    .arg(problem, command.isEmpty() ? QString() : command + QLatin1Char(' ')));
    return kExitUsage;
}

int CommandLine::usageError(const QString& problem) const
{
    return usageError(m_command, problem);
}

std::optional<int> CommandLine::parse(const QStringList& words)
{
    // What Qt's parser would take as a value must not be the next option.
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        if (w == QLatin1String("--"))
            break;
        // Options are long only: "-port" is no spelling of --port, and is never taken for one
        // (it might swallow the next word as its value).
        if (w.startsWith(QLatin1Char('-')) && !w.startsWith(QLatin1String("--")) && w.size() > 1)
            return usageError(QStringLiteral("unknown option %1 for %2 (options begin with --)")
                                  .arg(w.section(QLatin1Char('='), 0, 0), m_command));
        if (!w.startsWith(QLatin1String("--")))
            continue;
        // --port=COM3 names option and value in one word; the value may then be empty or begin
        // with dashes, since the = shows it was meant.
        const qsizetype eq = w.indexOf(QLatin1Char('='));
        const QString option = eq < 0 ? w : w.left(eq);
        const auto entry = std::find_if(m_options.begin(), m_options.end(),
                                        [&](const Entry& e) { return e.name == option.mid(2); });
        if (entry == m_options.end())
            return usageError(QStringLiteral("unknown option %1 for %2").arg(option, m_command));
        if (eq >= 0) {
            if (entry->valueName.isEmpty())
                return usageError(QStringLiteral("%1 takes no value").arg(option));
            continue;
        }
        if (entry->valueName.isEmpty())
            continue;
        // Qt would take the next word whatever it is: in "--port --help" the port would become
        // --help. A value with a single dash, such as -5, passes.
        if (i + 1 >= words.size() || words[i + 1].startsWith(QLatin1String("--")))
            return usageError(QStringLiteral("%1 needs a value").arg(w));
        // Steps over the value, so that -5 is not refused as an option on the next turn.
        ++i;
    }
    // Qt skips the first word as the program's name, so one is put in front.
    if (!m_parser.parse(QStringList{QStringLiteral("kerfline-cli")} + words)) {
        const QStringList unknown = m_parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString& u = unknown.first();
            return usageError(QStringLiteral("unknown option %1%2 for %3")
                                  .arg(QLatin1String(u.size() == 1 ? "-" : "--"), u, m_command));
        }
        return usageError(m_parser.errorText());
    }
    // value() would give the last of several and hide the others, so --port A --port B is refused.
    for (const Entry& e : m_options) {
        if (m_parser.values(e.name).size() > 1)
            return usageError(QStringLiteral("--%1 is given more than once").arg(e.name));
    }
    // Looked at last: a usage error elsewhere in the words wins over --help.
    if (m_parser.isSet(QStringLiteral("help"))) {
        say(stdout, help());
        return kExitOk;
    }
    return std::nullopt;
}

QString CommandLine::help() const
{
    QString text = QStringLiteral("usage: kerfline-cli %1 %2\n\n%3\n").arg(m_command, m_synopsis, m_about);
    auto column = [&](const QString& title, const std::vector<Entry>& entries, bool options) {
        if (entries.empty())
            return;
        std::vector<QString> heads;
        int width = 0;
        for (const Entry& e : entries) {
            QString head = options ? QStringLiteral("--") + e.name : e.name;
            if (!e.valueName.isEmpty())
                head += QLatin1Char(' ') + e.valueName;
            width = std::max(width, static_cast<int>(head.size()));
            heads.push_back(head);
        }
        text += QLatin1Char('\n') + title + QStringLiteral(":\n");
        // The help beside each, wrapped to the terminal's usual 80 columns.
        const int indent = width + 4;
        for (size_t i = 0; i < entries.size(); ++i) {
            // Two blanks, the head padded to width, two more blanks: with "--port P" as the
            // longest head, width is 8 and the help begins after 12 columns.
            QString line = QStringLiteral("  %1  ").arg(heads[i], -width);
            int column = indent;
            for (const QString& word : entries[i].help.split(QLatin1Char(' '))) {
                // The first word on a line is never moved, so one too long for it overruns rather
                // than leaving the line empty. From column 70, a word of 8 ends at 79 and stays;
                // one of 9 wraps.
                if (column > indent && column + 1 + word.size() > 79) {
                    text += line + QLatin1Char('\n');
                    line = QString(indent, QLatin1Char(' '));
                    column = indent;
                }
                if (column > indent) {
                    line += QLatin1Char(' ');
                    ++column;
                }
                line += word;
                column += static_cast<int>(word.size());
            }
            text += line + QLatin1Char('\n');
        }
    };
    column(QStringLiteral("arguments"), m_positionals, false);
    column(QStringLiteral("options"), m_options, true);
    return text;
}
