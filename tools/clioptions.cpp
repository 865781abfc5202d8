#include "clioptions.h"

#include "clicommands.h"
#include "frame.h"
#include "size.h"
#include "systembeeper.h"

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>

bool CliOptions::parse(const QStringList& args, const QStringList& valueOptions,
                       const QStringList& flagOptions)
{
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        if (a == QLatin1String("--trace")) {
            trace = true;
        } else if (a == QLatin1String("--quiet")) {
            quiet = true;
        } else if (flagOptions.contains(a)) {
            flags << a;
        } else if (a.startsWith(QLatin1String("--"))) {
            QString value;
            const int eq = static_cast<int>(a.indexOf(QLatin1Char('=')));
            if (eq > 0) {
                value = a.mid(eq + 1);
                a.truncate(eq);
                if (!valueOptions.contains(a)) {
                    m_error = QStringLiteral("unknown option %1").arg(a);
                    return false;
                }
            } else if (!valueOptions.contains(a)) {
                m_error = QStringLiteral("unknown option %1").arg(a);
                return false;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                m_error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            values[a] = value;
        } else {
            positional << a;
        }
    }
    return true;
}

bool CliOptions::size(float* size) const
{
    const SizeInput in = parseSize(values.value(QStringLiteral("--size"), QStringLiteral("1")));
    if (!in.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(sizeMessage(in)));
        return false;
    }
    *size = in.value;
    return true;
}

bool CliOptions::from(qint64* record) const
{
    const QString key = QStringLiteral("--from");
    *record = 1;
    if (!values.contains(key))
        return true;
    bool ok = false;
    *record = values[key].toLongLong(&ok);
    if (ok && *record >= 1)
        return true;
    usageError(QStringLiteral("--from: '%1' is not a record number (1 or more)").arg(values[key]));
    return false;
}

int CliOptions::startBeyondJob(qint64 record, qint64 records)
{
    return usageError(QStringLiteral("--from %1: the job has %2 records").arg(record).arg(records));
}

bool CliOptions::timeouts(LinkTimeouts* timeouts) const
{
    const QString key = QStringLiteral("--reply-timeout");
    if (!values.contains(key))
        return true;
    bool ok = false;
    const qint64 ms = values[key].toLongLong(&ok);
    if (!ok || ms < 0 || ms > 86400000) {
        usageError(QStringLiteral("--reply-timeout: '%1' is not a number of milliseconds")
                       .arg(values[key]));
        return false;
    }
    // The whole wait for one reply, in place of 100 ms a byte plus 100 s.
    timeouts->readPerByteMs = 0;
    timeouts->readConstantMs = ms;
    return true;
}

Beeper& CliOptions::beeper() const
{
    static SilentBeeper silent;
    return quiet ? static_cast<Beeper&>(silent) : systemBeeper();
}

int CliOptions::usageError(const QString& problem)
{
    if (!problem.isEmpty())
        std::fprintf(stderr, "kerfline-cli: %s\n", problem.toLocal8Bit().constData());
    std::fprintf(stderr, "%s", cliUsage().toLocal8Bit().constData());
    return kExitUsage;
}

namespace {
void printTrace(bool trace, const QString& line)
{
    if (trace) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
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
    m_file = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!m_file) {
        std::fprintf(stderr, "kerfline-cli: cannot write the log file %s: %s.\n", qPrintable(path),
                     std::strerror(errno));
        return false;
    }
    m_log = std::make_unique<TraceRecorder>([this](TraceEvent&& event) {
        const QByteArray bytes = event.line().toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_file);
    });
    return true;
}

void LogFile::finish(const Outcome& outcome)
{
    if (!m_file)
        return;
    m_log->note(outcome.summary());
    const bool written = std::ferror(m_file) == 0;
    if (std::fclose(m_file) != 0 || !written)
        std::fprintf(stderr, "kerfline-cli: the log file %s could not be written whole.\n",
                     qPrintable(m_path));
    m_file = nullptr;
}

int reportOutcome(const Outcome& outcome)
{
    std::fflush(stdout);
    switch (outcome.status) {
    case Outcome::Status::Completed:
        if (outcome.completedUnacknowledged()) {
            std::fprintf(stderr, "kerfline-cli: %s\n", qPrintable(outcome.unacknowledgedText()));
            return kExitUnacknowledged;
        }
        return kExitOk;
    case Outcome::Status::Stopped:
        if (outcome.remaining > 0)
            std::fprintf(stderr, "kerfline-cli: stopped with %lld records left; the port is closed.\n",
                         static_cast<long long>(outcome.remaining));
        else
            std::fprintf(stderr, "kerfline-cli: stopped; the port is closed.\n");
        return kExitInterrupted;
    case Outcome::Status::Failed:
        break;
    }
    if (outcome.failure.kind == ErrorKind::StartInvalid)
        return CliOptions::startBeyondJob(outcome.failure.record, outcome.failure.headerCount);
    std::fprintf(stderr, "kerfline-cli: %s.\n", outcome.failure.describe().toLocal8Bit().constData());
    if (!outcome.failure.hint.isEmpty())
        std::fprintf(stderr, "kerfline-cli: %s\n", outcome.failure.hint.toLocal8Bit().constData());
    return kExitFailed;
}

QString shellQuoted(const QString& word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=@%+,-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
