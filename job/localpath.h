#pragma once

#include <QByteArray>
#include <QString>

// File names are bytes on Unix, and need not be UTF-8. A name read from the system keeps each
// byte that is not part of valid UTF-8 as a lone surrogate (U+DC80 to U+DCFF, as Python's
// "surrogateescape" does), so that it goes back to the same bytes; Qt's own conversion would
// turn such bytes into U+FFFD and lose the file. Elsewhere these are QFile's conversions.
QString decodeLocalPath(const QByteArray& bytes);
QByteArray encodeLocalPath(const QString& path);

// A path as an operator pastes it. Windows Explorer's "Copy as path" wraps it in double
// quotes, which no Windows name can hold: they go. Elsewhere a name may hold anything, and
// the path is taken as typed.
QString pastedPath(const QString& typed);
QString pastedPath(const QString& typed, bool windows);
