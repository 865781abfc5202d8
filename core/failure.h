#pragma once

#include <QString>
#include <stdexcept>

// What went wrong in a command, as a plain value that can cross threads.
enum class ErrorKind {
    CannotOpenPort,  // name: the port as shown to the operator
    LineFailed,      // name: the port; systemMessage: what the system said
    CannotOpenJob,   // name: the job file; systemMessage: what the system said
    JobIncomplete,   // name: the job file; headerCount and completeRecords set
    JobCountInvalid, // name: the job file; headerCount set (negative)
    StartInvalid,    // name: the job file; headerCount set, record: the start asked for
    JobChanged,      // name: the job file, written to after it was checked
    Stopped,         // the operator asked the command to stop
};

struct Failure {
    ErrorKind kind = ErrorKind::LineFailed;
    QString name;
    QString systemMessage;
    qint64 headerCount = 0;
    qint64 completeRecords = 0;
    qint64 record = 0;
    QString hint{}; // what the operator can do about it, when there is something

    // One English sentence naming the port or file, for logs and the CLI.
    QString describe() const;
    // The cause for a box's informative text: the system's reason and, on a line of its own,
    // the hint.
    QString cause() const;
};

class KerflineError : public std::runtime_error {
public:
    explicit KerflineError(Failure failure);
    const Failure& failure() const { return m_failure; }

private:
    Failure m_failure;
};
