#include "clioptions.h"

#include "clicommands.h"
#include "frame.h"
#include "size.h"
#include "systembeeper.h"

#include <cstdio>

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

void TraceEvents::frameWritten(QByteArrayView bytes)
{
    if (m_trace) {
        std::printf("tx %s\n", qPrintable(hexBytes(bytes)));
        std::fflush(stdout);
    }
}

void TraceEvents::replyRead(QByteArrayView bytes)
{
    if (m_trace) {
        std::printf(bytes.isEmpty() ? "rx\n" : "rx %s\n", qPrintable(hexBytes(bytes)));
        std::fflush(stdout);
    }
}

void TraceEvents::tone(int frequencyHz, int durationMs)
{
    if (m_trace) {
        std::printf("tone %d %d\n", frequencyHz, durationMs);
        std::fflush(stdout);
    }
}

int reportOutcome(const Outcome& outcome)
{
    std::fflush(stdout);
    switch (outcome.status) {
    case Outcome::Status::Completed:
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
    std::fprintf(stderr, "kerfline-cli: %s.\n", outcome.failure.describe().toLocal8Bit().constData());
    return kExitFailed;
}
