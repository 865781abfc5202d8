/*
 * Declares and reads the options that several commands share, turns line events into trace and log
 * output, and maps an outcome to messages and an exit status. The readers work on a parsed command
 * line: when one returns false the usage error has been told, and the caller only has to return.
 * For the log, open() makes the listener, events() hands it out and finish() writes the end and
 * closes the file.
 */
#include "clioptions.h"

#include "canceltoken.h"

#include "clitext.h"

#include "clicommands.h"
#include "localpath.h"
#include "messages.h"
#include "size.h"
#include "systembeeper.h"

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace CliOptions {
void addSize(CommandLine& cl)
{
    cl.addValue(QStringLiteral("size"), QStringLiteral("S"),
                QStringLiteral("the size, 1 to 11.5 (default 1): coordinates are scaled by 2 x S / 23"));
}

void addFrom(CommandLine& cl)
{
    cl.addValue(QStringLiteral("from"), QStringLiteral("K"),
                QStringLiteral("start at record K (from 1): the records before it are not sent"));
}

void addLine(CommandLine& cl)
{
#ifdef Q_OS_WIN
    cl.addValue(QStringLiteral("port"), QStringLiteral("P"),
                QStringLiteral("the port: 1, 2, ... for COM1, COM2, ...; socket://HOST:PORT or "
                               "rfc2217://HOST:PORT"));
#else
    cl.addValue(QStringLiteral("port"), QStringLiteral("P"),
                QStringLiteral("the port: 1, 2, ... for /dev/ttyS0, /dev/ttyS1, ...; a device such as "
                               "/dev/ttyUSB0; socket://HOST:PORT or rfc2217://HOST:PORT; sim"));
#endif
    cl.addFlag(QStringLiteral("trace"),
               QStringLiteral("a line per event on standard output: tx, rx and tone"));
    cl.addFlag(QStringLiteral("quiet"), QStringLiteral("sound no tone"));
    cl.addValue(QStringLiteral("log"), QStringLiteral("FILE"),
                QStringLiteral("write every event to FILE, with its time and the frame decoded"));
    cl.addValue(QStringLiteral("reply-timeout"), QStringLiteral("MS"),
                QStringLiteral("wait at most MS milliseconds for each reply (default: 100 a byte "
                               "plus 100000)"));
}

bool size(const CommandLine& cl, float* size)
{
    const QString text = cl.isSet(QStringLiteral("size")) ? cl.value(QStringLiteral("size"))
                                                          : QStringLiteral("1");
    const SizeInput in = parseSize(text);
    if (in.ok()) {
        *size = in.value;
        return true;
    }
    // A status other than NotANumber is told as out of range, with the limits taken from kMinSize
    // and kMaxSize.
    cl.usageError(in.status == SizeInput::Status::NotANumber
                      ? QStringLiteral("--size: '%1' is not a number").arg(text)
                      : QStringLiteral("--size: '%1' is not between %2 and %3")
                            .arg(text, formatSize(kMinSize), formatSize(kMaxSize)));
    return false;
}

// Checks only the lower bound, as the job is not known here: --from 500 passes even if the job has
// 200 records, and startBeyondJob() is there to tell that. 0, -3 and 'abc' are refused at once.
bool from(const CommandLine& cl, qint64* record)
{
    *record = 1;
    if (!cl.isSet(QStringLiteral("from")))
        return true;
    const QString text = cl.value(QStringLiteral("from"));
    bool ok = false;
    *record = text.toLongLong(&ok);
    if (ok && *record >= 1)
        return true;
    cl.usageError(QStringLiteral("--from: '%1' is not a record number (1 or more)").arg(text));
    return false;
}

// Without the option *out keeps what the caller put there, so it must hold the line's defaults
// beforehand.
bool timeouts(const CommandLine& cl, LinkTimeouts* out)
{
    if (!cl.isSet(QStringLiteral("reply-timeout")))
        return true;
    const QString text = cl.value(QStringLiteral("reply-timeout"));
    bool ok = false;
    const qint64 ms = text.toLongLong(&ok);
    // 0 is accepted; the upper limit, 86400000 ms, is 24 hours.
    if (!ok || ms < 0 || ms > 86400000) {
        cl.usageError(QStringLiteral("--reply-timeout: '%1' is not a number of milliseconds").arg(text));
        return false;
    }
    // The whole wait for one reply, in place of 100 ms a byte plus 100 s.
    out->readPerByteMs = 0;
    // With --reply-timeout 5000 a reply of 10 bytes gets 5000 ms, where the default gives 10 x 100
    // + 100000 = 101000 ms.
    out->readConstantMs = ms;
    return true;
}

// The fallback is not checked against 16 to 16384, so the caller must pass one that fits. On a
// refused value *out has already been overwritten: 'abc' leaves 0, '8' leaves 8.
bool pixels(const CommandLine& cl, const QString& name, int fallback, int* out)
{
    *out = fallback;
    if (!cl.isSet(name))
        return true;
    const QString text = cl.value(name);
    bool ok = false;
    *out = text.toInt(&ok);
    if (ok && *out >= 16 && *out <= 16384)
        return true;
    cl.usageError(QStringLiteral("--%1: '%2' is not a number of pixels from 16 to 16384").arg(name, text));
    return false;
}

Beeper& beeper(const CommandLine& cl)
{
    // Static, since a reference to it is handed out and must stay good after the call.
    static SilentBeeper silent;
    return cl.isSet(QStringLiteral("quiet")) ? static_cast<Beeper&>(silent) : systemBeeper();
}
} // namespace CliOptions

namespace {
// The caller has formatted the line by the time the flag is looked at. say() flushes after it, so
// a reader on a pipe sees events as they happen.
void printTrace(bool trace, const QString& line)
{
    if (trace) {
        say(stdout, line + QLatin1Char('\n'));
    }
}
} // namespace

void TraceEvents::frameWritten(QByteArrayView bytes)
{
    printTrace(m_trace, Trace::tx(bytes));
}

void TraceEvents::replyRead(QByteArrayView bytes)
{
    printTrace(m_trace, Trace::rx(bytes));
}

void TraceEvents::dropped(QByteArrayView bytes)
{
    printTrace(m_trace, Trace::drop(bytes));
}

void TraceEvents::tone(int frequencyHz, int durationMs)
{
    printTrace(m_trace, Trace::tone(frequencyHz, durationMs));
}

LogFile::~LogFile()
{
    if (m_file)
        std::fclose(m_file);
}

bool LogFile::open(const QString& path)
{
    m_path = path;
#ifdef Q_OS_WIN
    m_file = ::_wfopen(reinterpret_cast<const wchar_t*>(path.utf16()), L"w");
#else
    m_file = std::fopen(encodeLocalPath(path).constData(), "w");
#endif
    if (!m_file) {
        say(stderr, QStringLiteral("kerfline-cli: cannot write the log file %1: %2.\n")
                        .arg(path, OperatorText::systemReason(errno)));
        return false;
    }
    // The recorder keeps a callback that uses this object's m_file, so the LogFile must stay in
    // place and its file open as long as events come in.
    m_log = std::make_unique<TraceRecorder>([this](TraceEvent&& event) {
        const QByteArray bytes = event.line().toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_file);
        // A line at a time, so a run that is killed leaves what it did on disk.
        std::fflush(m_file);
    });
    return true;
}

void LogFile::finish(const Outcome& outcome, const CancelToken& interrupt)
{
    if (!m_file)
        return;
    // Noted with the time the stop was asked, not the time of this call, and before end() closes
    // the log.
    if (const auto at = interrupt.askedAtNs())
        m_log->noteAt(*at, QStringLiteral("stop asked"));
    m_log->end(outcome);
    // Read before fclose(), after which the stream may not be touched. fclose() can fail by itself
    // when it flushes, and it stands first in the test so that the file is closed even if an
    // earlier write failed.
    const bool written = std::ferror(m_file) == 0;
    if (std::fclose(m_file) != 0 || !written)
        say(stderr, QStringLiteral("kerfline-cli: the log file %1 could not be written whole.\n").arg(m_path));
    // Keeps the destructor from closing the file a second time.
    m_file = nullptr;
}

int startBeyondJob(const QString& command, qint64 record, qint64 records)
{
    return CommandLine::usageError(
        command, QStringLiteral("--from %1: the job has %2 records").arg(QString::number(record), QString::number(records)));
}

int reportOutcome(const Outcome& outcome, const QString& command)
{
    // Output still buffered goes out before the messages below, so the two streams keep their
    // order on a terminal.
    std::fflush(stdout);
    switch (outcome.status) {
    case Outcome::Status::Completed:
        if (outcome.completedWithFaults())
            say(stderr, QStringLiteral("kerfline-cli: %1\n").arg(OperatorText::faults(outcome)));
        return exitStatus(outcome);
    case Outcome::Status::Stopped:
        if (outcome.counts.left() > 0)
            say(stderr, QStringLiteral("kerfline-cli: stopped with %1 records left; the port is closed.\n")
                            .arg(outcome.counts.left()));
        else
            say(stderr, QStringLiteral("kerfline-cli: stopped; the port is closed.\n"));
        return exitStatus(outcome);
    case Outcome::Status::Failed:
        break;
    }
    // The record asked for and the job's count come from the failure itself: --from 500 on 200
    // records is told as "the job has 200 records", and the hint is not printed.
    if (outcome.failure.kind == ErrorKind::StartInvalid)
        return startBeyondJob(command, outcome.failure.record, outcome.failure.headerCount);
    say(stderr, QStringLiteral("kerfline-cli: %1.\n").arg(outcome.failure.describe()));
    if (!outcome.failure.hint.isEmpty())
        say(stderr, QStringLiteral("kerfline-cli: %1\n").arg(outcome.failure.hint));
    return exitStatus(outcome);
}
