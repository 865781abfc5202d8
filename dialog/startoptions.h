#pragma once

#include "language.h"

#include <QString>
#include <QStringList>
#include <optional>

// What kerfline was started with: kerfline [options] [JOB].
struct StartOptions {
    QString job; // the job to open with, as given
    bool noSettings = false;
    QString port; // --port P: the station to drive; empty when not given
    std::optional<OperatorLanguage::Language> language; // --lang, else KERFLINE_LANG
    QString pendant;     // --pendant [ADDRESS:]PORT; empty when not asked for
    QString pendantCode;     // --pendant-code CODE
    QString pendantCodeFile; // --pendant-code-file FILE
    QString history; // --history FILE: what History... reads, in place of the journal

    // Reads the arguments (the program's name first); needs no application object, so that
    // --help and --version need no window system. When the program ends here (--help,
    // --version, a usage error), says what it has to say on the terminal and gives the exit
    // status; otherwise nothing.
    static std::optional<int> parse(const QStringList& arguments, StartOptions* options);
    // The program's arguments as the system gave them.
    static QStringList arguments(int argc, char** argv);
    // What the running program was started with.
    static const StartOptions& current();
    static void setCurrent(const StartOptions& options);
};
