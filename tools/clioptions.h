#pragma once

#include "events.h"
#include "outcome.h"

#include <QMap>
#include <QStringList>

// The options every command shares, and what is left over.
struct CliOptions {
    QStringList positional;
    QMap<QString, QString> values; // options that take a value
    bool trace = false;
    bool quiet = false;
    QStringList flags; // other options without a value that the command named

    // valueOptions take a value ("--port P" or "--port=P"); flagOptions take none.
    bool parse(const QStringList& args, const QStringList& valueOptions,
               const QStringList& flagOptions = {});
    Beeper& beeper() const;
    // --size as the dialog reads it (default 1); false after telling what is wrong.
    bool size(float* size) const;
    static int usageError(const QString& problem = {});

private:
    QString m_error;
};

// --trace lines on standard output: "tx ..", "rx ..", "tone Hz ms".
class TraceEvents : public LinkEvents {
public:
    explicit TraceEvents(bool trace) : m_trace(trace) {}
    void frameWritten(QByteArrayView bytes) override;
    void replyRead(QByteArrayView bytes) override;
    void tone(int frequencyHz, int durationMs) override;

private:
    bool m_trace;
};

// Tells a failure on standard error, and gives the exit status for the outcome.
int reportOutcome(const Outcome& outcome);
