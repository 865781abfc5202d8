#pragma once

#include "events.h"
#include "outcome.h"
#include "timeouts.h"
#include "trace.h"

#include <QMap>
#include <QStringList>
#include <cstdio>
#include <memory>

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
    // --from K: the record to start at (default 1); false after telling what is wrong.
    bool from(qint64* record) const;
    // A start beyond the job's records: the usage error for it.
    static int startBeyondJob(qint64 record, qint64 records);
    // --reply-timeout MS: how long one reply may take in all (default 100 ms a byte plus
    // 100 s, the line's own).
    bool timeouts(LinkTimeouts* timeouts) const;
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

// --log FILE: every event with its time, streamed to the file and closed with how the command
// ended, whatever that was.
class LogFile {
public:
    ~LogFile();
    // False after telling why the file cannot be written.
    bool open(const QString& path);
    // The listener that writes the log; null without --log.
    LinkEvents* events() { return m_log.get(); }
    void finish(const Outcome& outcome);

private:
    QString m_path;
    std::FILE* m_file = nullptr;
    std::unique_ptr<TraceRecorder> m_log;
};

// Tells a failure (or frames the cutter did not acknowledge) on standard error, and gives
// the exit status for the outcome.
int reportOutcome(const Outcome& outcome);

// A word as the shell reads it back: quoted when it holds anything but plain characters.
QString shellQuoted(const QString& word);
