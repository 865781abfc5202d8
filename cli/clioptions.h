#pragma once

#include "commandline.h"
#include "events.h"
#include "outcome.h"
#include "timeouts.h"
#include "trace.h"

#include <QStringList>
#include <cstdio>
#include <memory>

// Options more than one command takes, and their values read strictly: each reader returns
// false after telling the usage error ("--size: 'abc' is not a number").
namespace CliOptions {
void addSize(CommandLine& cl);
void addFrom(CommandLine& cl);
// --port, --trace, --quiet, --log and --reply-timeout: the options of a command on a line.
void addLine(CommandLine& cl);

bool size(const CommandLine& cl, float* size);           // 1 unless given
bool from(const CommandLine& cl, qint64* record);        // 1 unless given
bool timeouts(const CommandLine& cl, LinkTimeouts* out); // the line's own unless given
bool pixels(const CommandLine& cl, const QString& name, int fallback, int* out);
Beeper& beeper(const CommandLine& cl); // silent with --quiet
} // namespace CliOptions

// --trace lines on standard output: "tx ..", "rx ..", "tone Hz ms".
class CancelToken;

class TraceEvents : public LinkEvents {
public:
    explicit TraceEvents(bool trace) : m_trace(trace) {}
    void frameWritten(QByteArrayView bytes) override;
    void replyRead(QByteArrayView bytes) override;
    void dropped(QByteArrayView bytes) override;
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
    // The last lines: when a stop was asked, if one was, then how the command ended.
    void finish(const Outcome& outcome, const CancelToken& interrupt);

private:
    QString m_path;
    std::FILE* m_file = nullptr;
    std::unique_ptr<TraceRecorder> m_log;
};

// Tells a failure (or frames the cutter did not acknowledge) on standard error, and gives the
// exit status for the outcome; a start outside the job is a usage error of the command.
int reportOutcome(const Outcome& outcome, const QString& command);
// The usage error for --from K beyond a job of n records.
int startBeyondJob(const QString& command, qint64 record, qint64 records);

