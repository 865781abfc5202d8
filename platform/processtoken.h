#pragma once

#include <QString>
#include <QtGlobal>

// What tells a process apart from any other that ever had its number: on Linux the boot and
// the moment the process started, on Windows its creation time. Empty when no process of
// that number runs now, so that a process that is gone is told from one that runs.
QString processToken(qint64 pid);
// This process's number.
qint64 currentPid();
