#pragma once

#include <QtGlobal>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

// The installer and the uninstaller close or wait for a running kerfline before they touch
// its files, which Windows cannot replace while they are in use: they look for this mark,
// held until the process ends. The name is the installer's too.
inline void markRunning()
{
#ifdef Q_OS_WIN
    (void)::CreateMutexW(nullptr, FALSE, L"kerfline-running");
#endif
}
