#pragma once

#include <QStringList>

class CancelToken;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnacknowledged = 3; // completed, but not every frame acknowledged
inline constexpr int kExitInterrupted = 130;

QString cliUsage();
int runConsoleCommand(const QStringList& args, CancelToken& interrupt);
int runSimCommand(const QStringList& args, CancelToken& interrupt);
int runCutCommand(const QStringList& args, CancelToken& interrupt);
int runInspectCommand(const QStringList& args);
int runPreviewCommand(const QStringList& args);
