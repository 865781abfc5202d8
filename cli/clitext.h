#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>

// What the tool takes from the system and gives back to it as text, the same on every system:
// its words as the system holds them, its lines as the reader's console shows them, and lines
// to paste back into a shell.

// The words after the program's name: on Windows the command line as the system holds it
// (UTF-16, any name), elsewhere the bytes of argv, kept whole when they are no UTF-8.
QStringList commandLineWords(int argc, char** argv);

// Writes text as it is: to a Windows console in UTF-16, to a file or a pipe in UTF-8 (a name
// that is no UTF-8 on Unix as its own bytes).
void say(std::FILE* stream, const QString& text);

// The shells a line may be pasted into.
enum class Shell { Posix, Cmd, PowerShell };
// A word as the shell reads it back: as it is when it holds nothing the shell would take for
// its own, else quoted.
QString shellQuoted(const QString& word, Shell shell);
// A command to paste back, labelled: one line for the system's shells, or on Windows one for
// cmd.exe and one for PowerShell when a word must be quoted differently in each.
QString pasteLine(const QString& label, const QStringList& words);
QString pasteLine(const QString& label, const QStringList& words, bool windows);
