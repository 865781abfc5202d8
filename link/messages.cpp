#include "messages.h"

#include <QCoreApplication>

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
