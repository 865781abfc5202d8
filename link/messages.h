#pragma once

#include "failure.h"

#include <QString>

// The operator's texts, as the dialog shows them: in Chinese, or in the language of the
// translator installed on the application (English on request).
namespace OperatorText {
QString errorCaption();
QString completed();
QString stopped();
inline QString receive() { return QStringLiteral("receive"); }
// The remaining count as the status line shows it: "N,".
inline QString remaining(qint64 n) { return QString::number(n) + QLatin1Char(','); }

// The message for a failure; Stopped has none.
QString message(const Failure& failure);
} // namespace OperatorText
