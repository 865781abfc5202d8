/*
 * Puts failures into words: describe() gives an English text for the kind, which also becomes the
 * exception's what(), and cause() gives the details behind it, the system's message and a hint.
 */
#include "failure.h"

QString Failure::describe() const
{
    switch (kind) {
    case ErrorKind::CannotOpenPort:
        // Both values go in by one arg() call, so a %2 inside the name is not replaced. With no
        // system message the colon goes too.
        return QStringLiteral("Cannot open the port %1%2")
            .arg(name, systemMessage.isEmpty() ? QString() : QStringLiteral(": ") + systemMessage);
    case ErrorKind::LineFailed:
        return QStringLiteral("The line to %1 failed: %2").arg(name, systemMessage);
    case ErrorKind::CannotOpenJob:
        return QStringLiteral("Cannot open the job file %1: %2").arg(name, systemMessage);
    case ErrorKind::JobIncomplete:
        return QStringLiteral("The job file %1 is incomplete: its header counts %2 records, it "
                              "holds %3 complete records")
            .arg(name)
            .arg(headerCount)
            .arg(completeRecords);
    case ErrorKind::JobCountInvalid:
        return QStringLiteral("The job file %1 has an invalid record count: %2")
            .arg(name)
            .arg(headerCount);
    case ErrorKind::StartInvalid:
        return QStringLiteral("A run cannot start at record %1: the job file %2 has %3 records")
            .arg(record)
            .arg(name)
            .arg(headerCount);
    case ErrorKind::Stopped:
        return QStringLiteral("Stopped");
    }
    return {};
}

QString Failure::cause() const
{
    if (hint.isEmpty())
        return systemMessage;
    // With both, the hint follows on its own line.
    return systemMessage.isEmpty() ? hint : systemMessage + QLatin1Char('\n') + hint;
}

// The base is built before m_failure, so describe() reads the argument before it is moved from.
KerflineError::KerflineError(Failure failure)
    : std::runtime_error(failure.describe().toStdString()), m_failure(std::move(failure))
{
}
