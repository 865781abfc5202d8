#include "messages.h"

#include <QCoreApplication>
#include <algorithm>

namespace OperatorText {
QString errorCaption()
{
    return QCoreApplication::translate("OperatorText", "错误");
}

QString completed()
{
    return QCoreApplication::translate("OperatorText", "完成！");
}

QString stopped()
{
    return QCoreApplication::translate("OperatorText", "已停止");
}

QString duration(qint64 seconds)
{
    const qint64 s = std::max<qint64>(seconds, 0);
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString noReply(qint64 quietMs)
{
    return QStringLiteral("no reply from the cutter for %1 s").arg(quietMs / 1000);
}

QString message(const Failure& f)
{
    switch (f.kind) {
    case ErrorKind::CannotOpenPort:
        // The trailing blank is part of the text.
        return QCoreApplication::translate("OperatorText", "不能打开通讯端口：%1 ").arg(f.name);
    case ErrorKind::LineFailed:
        return QStringLiteral("%1: %2").arg(f.name, f.systemMessage);
    case ErrorKind::CannotOpenJob:
        return QCoreApplication::translate("OperatorText", "不能打开任务文件：%1").arg(f.name);
    case ErrorKind::JobIncomplete:
        return QCoreApplication::translate("OperatorText",
                                           "任务文件不完整：%1\n文件头记录数：%2，完整记录数：%3")
            .arg(f.name)
            .arg(f.headerCount)
            .arg(f.completeRecords);
    case ErrorKind::JobCountInvalid:
        return QCoreApplication::translate("OperatorText", "任务文件的记录数无效：%1").arg(f.name);
    case ErrorKind::StartInvalid:
        return QCoreApplication::translate("OperatorText",
                                           "起始记录无效：%1\n任务文件 %2 共有 %3 条记录。")
            .arg(f.record)
            .arg(f.name)
            .arg(f.headerCount);
    case ErrorKind::Stopped:
        break;
    }
    return {};
}
} // namespace OperatorText
