/*
 * Turns outcomes and failures into the operator's text. Wording is looked up through translate(),
 * in the language a ThreadLanguage has set for the calling thread or else in the application's.
 * endReport() picks the text by status and draws on faults() for a completed command and on
 * message() for a failed one; resumeNote() is separate.
 */
#include "messages.h"

#include "outcome.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <algorithm>

namespace OperatorText {
namespace {
// Per thread, so two threads can write in different languages at once. Not owned: the translator
// must outlive the ThreadLanguage that set it.
thread_local const QTranslator* t_language = nullptr;

QString translate(const char* context, const char* text)
{
    if (!t_language)
        return QCoreApplication::translate(context, text);
    const QString t = t_language->translate(context, text);
    // With no translation the source text itself is shown, read as UTF-8 because some of it is
    // Chinese.
    return t.isEmpty() ? QString::fromUtf8(text) : t;
}
} // namespace

// Scopes nest: each keeps the language before it and puts it back, so they must end in reverse
// order, on the thread that began them.
ThreadLanguage::ThreadLanguage(const QTranslator* translator) : m_before(t_language)
{
    t_language = translator;
}

ThreadLanguage::~ThreadLanguage()
{
    t_language = m_before;
}

QString tr(const char* english)
{
    return translate("kerfline", english);
}

QString errorCaption()
{
    // The literal is also the lookup key: changing it loses its translations.
    return translate("OperatorText", "错误");
}

QString completed()
{
    return translate("OperatorText", "完成！");
}

QString stopped()
{
    return translate("OperatorText", "已停止");
}

QString number(qint64 n)
{
    // The locale is fixed, so 12345 reads 12,345 whatever the system's settings.
    return QLocale(QLocale::English).toString(n);
}

QString duration(qint64 seconds)
{
    // A negative time counts as 0. Hours appear from 3600 s on: 3599 gives 59:59, 3600 gives
    // 1:00:00.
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
    // Whole seconds, rounded down: 2999 ms reads as 2 s.
    return tr("no reply from the cutter for %1 s").arg(quietMs / 1000);
}

QString message(const Failure& f)
{
    switch (f.kind) {
    case ErrorKind::CannotOpenPort:
        // The trailing blank is part of the text.
        return translate("OperatorText", "不能打开通讯端口：%1 ").arg(f.name);
    case ErrorKind::LineFailed:
        return QStringLiteral("%1: %2").arg(f.name, f.systemMessage);
    case ErrorKind::CannotOpenJob:
        return translate("OperatorText", "不能打开任务文件：%1").arg(f.name);
    case ErrorKind::JobIncomplete:
        // One arg() for all: a name with %1 in it stays as it is.
        return translate("OperatorText",
                                           "任务文件不完整：%1\n文件头记录数：%2，完整记录数：%3")
            .arg(f.name, QString::number(f.headerCount), QString::number(f.completeRecords));
    case ErrorKind::JobCountInvalid:
        return translate("OperatorText", "任务文件的记录数无效：%1").arg(f.name);
    case ErrorKind::StartInvalid:
        return translate("OperatorText",
                                           "起始记录无效：%1\n任务文件 %2 共有 %3 条记录。")
            .arg(QString::number(f.record), f.name, QString::number(f.headerCount));
    case ErrorKind::JobChanged:
        return tr("The job file %1 changed after it was checked: nothing after that was sent.")
            .arg(f.name);
    // No text here: endReport() reports a stop by the outcome's status and does not come to
    // message() for it.
    case ErrorKind::Stopped:
        break;
    }
    return {};
}

QString endReport(const Outcome& o)
{
    const bool cut = o.command == Outcome::Command::Cut;
    switch (o.status) {
    case Outcome::Status::Completed: {
        // A completed command can still have unacknowledged frames or unfinished records; they
        // follow on the same line.
        const QString undone = faults(o);
        return undone.isEmpty() ? completed() : completed() + QLatin1Char(' ') + undone;
    }
    case Outcome::Status::Stopped:
        return cut ? stopped() + QLatin1Char(' ') + remaining(o.remaining) : stopped();
    case Outcome::Status::Failed:
        break;
    }
    // simplified() turns the line break that cause() puts before a hint into a blank, so the cause
    // stays on one line.
    const QString cause = o.failure.cause().simplified();
    return cause.isEmpty() ? message(o.failure) : message(o.failure) + QLatin1Char(' ') + cause;
}

QString faults(const Outcome& o)
{
    // A console command sends a single frame, so no counts are given.
    if (o.command == Outcome::Command::Console)
        return o.unacknowledged > 0 ? tr("The cutter did not acknowledge the command.") : QString();
    // Holds at most two sentences. When it stays empty, value(0) gives an empty string, which
    // endReport() takes as nothing to add.
    QStringList parts;
    if (o.unacknowledged > 0)
        parts << tr("%1 of %2 frames were not acknowledged.")
                     .arg(QString::number(o.unacknowledged), QString::number(o.framesSent));
    if (o.unfinished > 0)
        parts << tr("%1 of %2 records were not reported finished.")
                     .arg(QString::number(o.unfinished), QString::number(o.framesSent));
    // Sentences follow each other as the language writes them.
    return parts.size() == 2 ? tr("%1 %2").arg(parts[0], parts[1]) : parts.value(0);
}

QString resumeNote(const Outcome& o)
{
    // Zero or less means there is no record to resume at.
    if (o.resumeAt <= 0)
        return {};
    QString text = tr("Resume at record %1.").arg(o.resumeAt);
    if (!o.resumeSentBefore)
        return text;
    return tr("%1 %2").arg(text, tr("It was sent and not finished: it may have been cut in part."));
}
} // namespace OperatorText
