#pragma once

#include "failure.h"

#include <QString>

class QTranslator;

struct Outcome;
struct RunCounts;

// The operator's texts, as the dialog shows them: in Chinese, or in the language of the
// translator installed on the application (English on request).
namespace OperatorText {
// Our own English text in the operator's language: Chinese unless English was asked for. The
// command-line tool installs no translator, so it stays English there.
QString tr(const char* english);

// While one lives, the texts made on its thread come from this translator alone (texts it
// lacks as written), not from those installed on the application: a page served in its own
// language while the program shows another. The translator must outlive it.
class ThreadLanguage {
public:
    explicit ThreadLanguage(const QTranslator* translator);
    ~ThreadLanguage();
    ThreadLanguage(const ThreadLanguage&) = delete;
    ThreadLanguage& operator=(const ThreadLanguage&) = delete;

private:
    const QTranslator* m_before;
};

QString errorCaption();
QString completed();
QString stopped();
inline QString receive() { return QStringLiteral("receive"); }
// The remaining count as the status line shows it: "N,".
inline QString remaining(qint64 n) { return QString::number(n) + QLatin1Char(','); }

// A count with its thousands grouped, the same in every language: "12,501".
QString number(qint64 n);
// A span of time as "0:05", "12:34" or, over an hour, "1:02:03".
QString duration(qint64 seconds);
// While a reply is awaited and the line is quiet: "no reply from the cutter for 12 s".
QString noReply(qint64 quietMs);
// A line quiet this long is worth telling the operator about.
inline constexpr qint64 kQuietWorthTellingMs = 2000;

// Why a file or device would not open, from the system's error number (errno), in the
// operator's words for the common reasons; the system's own text for the rest.
QString systemReason(int errorNumber);
// A system's text as it goes inside one of our sentences, which ends it: without the period
// Windows ends its texts with ("File not found.." would read badly).
QString inSentence(QString systemText);
#ifdef Q_OS_WIN
// The system's own text for a Windows error code (GetLastError()).
QString windowsReason(quint32 error);
#endif

// The message for a failure; Stopped has none.
QString message(const Failure& failure);

// What a completed command left undone: frames not acknowledged, records not reported
// finished; empty when the cutter answered everything.
QString faults(const Outcome& outcome);
// How much of a run is done and how long it took: "Records done: 14 of 15. Time: 0:05."
QString runSummary(const RunCounts& counts);
// What the end box says beneath its first line: for a cut, the run's summary and what the
// cutter left undone; for a console command, what it left undone.
QString endDetails(const Outcome& outcome);
// How a command ended, in the sentence the operator is shown: "完成！" and the details,
// "已停止 12," (the records not done) or the failure's message with its cause.
QString endReport(const Outcome& outcome);
// "Resume at record 7." and, when its frame went out, that it may have been cut in part;
// empty when there is nothing to resume.
QString resumeNote(qint64 resumeAt, bool sentBefore);
QString resumeNote(const Outcome& outcome);
// How a command in the history ended (its journal state: completed, stopped, failed,
// interrupted, running), in a word.
QString outcome(const QString& state);
// A command in the history by its name: a console command (set-origin, ...) as its button
// says it, the same in both languages; a cut is its job's.
QString commandName(const QString& kind);
// Two sentences one after the other, as the language writes them.
QString sentences(const QString& first, const QString& second);
} // namespace OperatorText
