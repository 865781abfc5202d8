#pragma once

#include "failure.h"

#include <QString>

// The operator's texts, exactly as the dialog shows them.
namespace OperatorText {
inline QString errorCaption() { return QStringLiteral("错误"); }
inline QString completed() { return QStringLiteral("完成！"); }
inline QString stopped() { return QStringLiteral("已停止"); }
inline QString receive() { return QStringLiteral("receive"); }
// The remaining count as the status line shows it: "N,".
inline QString remaining(qint64 n) { return QString::number(n) + QLatin1Char(','); }

// The message for a failure; Stopped has none.
QString message(const Failure& failure);
} // namespace OperatorText
