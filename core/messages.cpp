/*
 * Words what the operator reads: failures, how a command ended, counts, times and where to resume.
 * endReport() goes by the outcome's status and draws on message() or endDetails(), which in turn
 * joins runSummary() and faults(). Translated texts pass through translate(), which asks the
 * thread's own translator when ThreadLanguage has set one and the application's otherwise. Two
 * contexts are in use: Chinese source texts under OperatorText, English ones under kerfline.
 */
#include "messages.h"

#include "outcome.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <algorithm>

namespace OperatorText {
namespace {
// Borrowed, not owned: the translator must outlive the ThreadLanguage that set it. Null means the
// application's translators.
thread_local const QTranslator* t_language = nullptr;

QString translate(const char* context, const char* text)
{
    if (!t_language)
        return QCoreApplication::translate(context, text);
    // A QTranslator gives an empty string for a text it lacks, so the source text stands in, as
    // QCoreApplication::translate() does by itself.
    const QString t = t_language->translate(context, text);
    return t.isEmpty() ? QString::fromUtf8(text) : t;
}
} // namespace

// Keeps the former translator so that nested objects restore in turn. As t_language is per thread,
// the object must be destroyed on the thread that made it.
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

// The English locale is fixed, so 12345 reads 12,345 whatever the system's settings.
QString number(qint64 n)
{
    return QLocale(QLocale::English).toString(n);
}

// Hours show only from 3600 s on: 75 gives 1:15, 3599 gives 59:59, 3725 gives 1:02:05. A negative
// time reads 0:00.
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

// Whole seconds, rounded down: 2999 ms reads as 2 s.
QString noReply(qint64 quietMs)
{
    return tr("no reply from the cutter for %1 s").arg(quietMs / 1000);
}

// Clauses without capital or full stop, so that they can follow a colon. Codes without a wording
// here fall to the C library's text, read in the local encoding.
QString systemReason(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
        return tr("there is no such file or folder");
    case EACCES:
    case EPERM:
        return tr("permission denied");
    case ENOTDIR:
        return tr("a part of the path is not a folder");
    case EISDIR:
        return tr("it is a folder");
    case ENAMETOOLONG:
        return tr("the name is too long");
    case ELOOP:
        return tr("the path has too many symbolic links");
    case EMFILE:
    case ENFILE:
        return tr("too many files are open");
    case EBUSY:
        return tr("another program is using it");
    case ENXIO:
    case ENODEV:
        return tr("the device is not there (unplugged?)");
    default:
        return QString::fromLocal8Bit(std::strerror(errorNumber));
    }
}

#ifdef Q_OS_WIN
QString windowsReason(quint32 error)
{
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast and the
    // LocalFree() below. Inserts are ignored because no arguments are passed for the %1 that some
    // messages hold.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // trimmed() takes off the line break that system messages end with, so that inSentence() finds
    // the full stop at the very end.
    QString s = n ? QString::fromWCharArray(text, static_cast<int>(n)).trimmed()
                  : QStringLiteral("system error %1").arg(error);
    if (text)
        ::LocalFree(text);
    return inSentence(s);
}
#endif

QString inSentence(QString systemText)
{
    while (systemText.endsWith(QLatin1Char('.')))
        systemText.chop(1);
    return systemText;
}

// Of these texts only LineFailed's holds the system's reason; endReport() adds it to the others.
// Stopped gives an empty text.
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
        // Empty only for a console command without faults: a cut always has its summary.
        const QString details = endDetails(o);
        return details.isEmpty() ? completed() : completed() + QLatin1Char(' ') + details;
    }
    case Outcome::Status::Stopped:
        return cut ? stopped() + QLatin1Char(' ') + remaining(o.counts.left()) : stopped();
    case Outcome::Status::Failed:
        break;
    }
    // The cause after the message, unless the message already holds it (a line's failure
    // names the system's reason itself): said once, on one line.
    QString report = message(o.failure);
    const QString system = o.failure.systemMessage.simplified();
    if (!system.isEmpty() && !report.contains(system))
        report += QLatin1Char(' ') + system;
    if (const QString hint = o.failure.hint.simplified(); !hint.isEmpty())
        report += QLatin1Char(' ') + hint;
    return report;
}

QString runSummary(const RunCounts& c)
{
    // Adding 500 rounds to the nearest second: 75499 ms is 1:15, 75500 ms is 1:16.
    return tr("Records done: %1 of %2. Time: %3.")
        .arg(number(c.done()), number(c.total), duration((c.elapsedMs + 500) / 1000));
}

QString endDetails(const Outcome& o)
{
    if (o.command == Outcome::Command::Console)
        return faults(o);
    const QString undone = faults(o);
    return undone.isEmpty() ? runSummary(o.counts) : sentences(runSummary(o.counts), undone);
}

// An unknown state is shown as it stands rather than dropped.
QString outcome(const QString& state)
{
    if (state == QLatin1String("completed"))
        return tr("Completed");
    if (state == QLatin1String("stopped"))
        return tr("Stopped");
    if (state == QLatin1String("failed"))
        return tr("Failed");
    if (state == QLatin1String("interrupted"))
        return tr("Interrupted");
    if (state == QLatin1String("running"))
        return tr("Running");
    return state;
}

// These names are not translated; any other kind comes back unchanged.
QString commandName(const QString& kind)
{
    if (kind == QLatin1String("set-origin"))
        return QStringLiteral("Set Origin");
    if (kind == QLatin1String("reset-relay"))
        return QStringLiteral("Reset Relay");
    if (kind == QLatin1String("change-sheet"))
        return QStringLiteral("Change Sheet");
    return kind;
}

QString sentences(const QString& first, const QString& second)
{
    // Sentences follow each other as the language writes them.
    return tr("%1 %2").arg(first, second);
}

namespace {
// "The frame was not ...", "1 of 4 frames was not ...", "3 of 4 frames were not ...".
QString someOf(qint64 n, qint64 of, const char* theOne, const char* one, const char* many)
{
    if (of == 1)
        return tr(theOne);
    // tr() gets a pointer here, not a literal, so the callers mark their texts with
    // QT_TRANSLATE_NOOP for the extraction tool to find.
    return tr(n == 1 ? one : many).arg(number(n), number(of));
}
} // namespace

// Empty when there is nothing to tell. A completed command can have faults too: endReport() asks
// for them through endDetails().
QString faults(const Outcome& o)
{
    const RunCounts& c = o.counts;
    if (o.command == Outcome::Command::Console)
        return c.unacknowledged() > 0 ? tr("The cutter did not acknowledge the command.") : QString();
    QStringList parts;
    if (c.unacknowledged() > 0)
        parts << someOf(c.unacknowledged(), c.sent, QT_TRANSLATE_NOOP("kerfline", "The frame was not acknowledged."),
                        QT_TRANSLATE_NOOP("kerfline", "%1 of %2 frames was not acknowledged."),
                        QT_TRANSLATE_NOOP("kerfline", "%1 of %2 frames were not acknowledged."));
    if (c.notFinished() > 0)
        parts << someOf(c.notFinished(), c.sent, QT_TRANSLATE_NOOP("kerfline", "The record was not reported finished."),
                        QT_TRANSLATE_NOOP("kerfline", "%1 of %2 records was not reported finished."),
                        QT_TRANSLATE_NOOP("kerfline", "%1 of %2 records were not reported finished."));
    // Nothing is offered to go on from: name where to look instead.
    if (const qint64 record = c.unconfirmedPassed())
        parts << tr("The cutter went on after record %1 without confirming it: it may need a look.")
                     .arg(number(record));
    // value(0) gives an empty text for an empty list, where parts[0] would be out of range.
    QString text = parts.value(0);
    for (qsizetype i = 1; i < parts.size(); ++i)
        text = sentences(text, parts[i]);
    return text;
}

// A resumeAt of 0 or less means there is no record to go on from, and gives an empty text.
// sentBefore adds the warning that the record may be partly cut already.
QString resumeNote(qint64 resumeAt, bool sentBefore)
{
    if (resumeAt <= 0)
        return {};
    QString text = tr("Resume at record %1.").arg(number(resumeAt));
    if (!sentBefore)
        return text;
    return sentences(text, tr("It was sent and not finished: it may have been cut in part."));
}

QString resumeNote(const Outcome& o)
{
    return resumeNote(o.resumeAt(), o.resumeSentBefore());
}
} // namespace OperatorText
