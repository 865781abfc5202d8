#pragma once

#include <QCommandLineParser>
#include <QStringList>
#include <optional>
#include <vector>

// One command's words, read with Qt's own parser, strictly: an option the command does not
// take, or an option that needs a value and has none (the next word being another option), is
// a usage error, told on one line and followed by a hint to run the command's --help.
class CommandLine {
public:
    // command: "cut"; synopsis: "JOB --port P [options]"; about: what the command does.
    CommandLine(const QString& command, const QString& synopsis, const QString& about);

    void addFlag(const QString& name, const QString& help);
    void addValue(const QString& name, const QString& valueName, const QString& help);
    // The words that are not options, as the help names them.
    void addPositional(const QString& name, const QString& help);

    // Reads the words after the command. An exit status when the command ends here (0 after
    // printing its help on standard output, 2 after a usage error), none when it runs.
    std::optional<int> parse(const QStringList& words);

    bool isSet(const QString& name) const { return m_parser.isSet(name); }
    QString value(const QString& name) const { return m_parser.value(name); }
    QStringList positional() const { return m_parser.positionalArguments(); }

    QString help() const;
    // "kerfline-cli: PROBLEM" and the hint, on standard error; returns 2.
    int usageError(const QString& problem) const;
    static int usageError(const QString& command, const QString& problem);

private:
    struct Entry {
        QString name, valueName, help;
    };
    QString m_command, m_synopsis, m_about;
    QCommandLineParser m_parser;
    std::vector<Entry> m_options, m_positionals;
};
