/*
 * Turns a Failure into text: describe() gives one sentence by its kind, cause() the system's
 * reason and the hint. KerflineError carries the same value as an exception, with describe() as
 * its what().
 */
#include "failure.h"

#include "messages.h"

QString Failure::describe() const
{
    using OperatorText::tr;
    // Final full stops go, so that the reason fits into a sentence of ours. The local hides the
    // member of the same name.
    const QString systemMessage = OperatorText::inSentence(this->systemMessage);
    // One arg() for all, so that a name with %1 in it is never substituted into.
    const QString header = QString::number(headerCount);
    switch (kind) {
    case ErrorKind::CannotOpenPort:
        return tr("Cannot open the port %1%2")
            .arg(name, systemMessage.isEmpty() ? QString() : QStringLiteral(": ") + systemMessage);
    case ErrorKind::LineFailed:
        return tr("The line to %1 failed: %2").arg(name, systemMessage);
    case ErrorKind::CannotOpenJob:
        return tr("Cannot open the job file %1: %2").arg(name, systemMessage);
    case ErrorKind::JobIncomplete:
        // Both forms take the same three values; only the wording follows completeRecords, and 0
        // takes the plural.
        return (completeRecords == 1
                    ? tr("The job file %1 is incomplete: its header counts %2 records, it holds "
                         "%3 complete record")
                    : tr("The job file %1 is incomplete: its header counts %2 records, it holds "
                         "%3 complete records"))
            .arg(name, header, QString::number(completeRecords));
    case ErrorKind::JobCountInvalid:
        return tr("The job file %1 has an invalid record count: %2").arg(name, header);
    case ErrorKind::StartInvalid:
        return tr("A run cannot start at record %1: the job file %2 has %3 records")
            .arg(QString::number(record), name, header);
    case ErrorKind::JobChanged:
        return tr("The job file %1 changed after it was checked").arg(name);
    case ErrorKind::Stopped:
        return tr("Stopped");
    }
    return {};
}

QString Failure::cause() const
{
    if (hint.isEmpty())
        return systemMessage;
    return systemMessage.isEmpty() ? hint : systemMessage + QLatin1Char('\n') + hint;
}

// The base is built first, from failure while it is still whole; only then is it moved into the
// member. what() thus keeps the language in force when the error was made, while
// failure().describe() follows the present one.
KerflineError::KerflineError(Failure failure)
    : std::runtime_error(failure.describe().toStdString()), m_failure(std::move(failure))
{
}
