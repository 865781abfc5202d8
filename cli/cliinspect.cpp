/*
 * Reads a job file without sending it and reports what a run from a chosen record would send.
 * summarize() makes one pass for the file's state through checkJob() and another for the tallies,
 * and fills a JobSummary; the command then prints that summary as JSON or as aligned text. A
 * damaged job is still described in full, and the exit status carries the verdict. The reader
 * keeps a position, so the order of the steps in summarize() matters.
 */
#include "clicommands.h"
#include "clitext.h"
#include "localpath.h"
#include "clioptions.h"
#include "jobreader.h"
#include "size.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

namespace {
// Smallest and largest value seen so far.
struct Range {
    // The limits start crossed over, so the first value replaces both: after add(5) min and max
    // are 5. Until then min > max marks the range as empty.
    qint32 min = std::numeric_limits<qint32>::max();
    qint32 max = std::numeric_limits<qint32>::min();
    bool empty() const { return min > max; }
    void add(qint32 v)
    {
        min = std::min(min, v);
        max = std::max(max, v);
    }
};

// What an operator wants to know about a job before cutting it: what a run from record
// `from` on would send.
struct JobSummary {
    JobCheck check;
    // Record numbers count from 1.
    qint64 from = 1;
    // The first record follows the 4-byte count, so this holds for a run from record 1.
    qint64 fromOffset = 4; // where that record starts in the file
    // Indexed by the code itself; 256 entries cover every value of a byte.
    std::array<qint64, 256> recordsPerCode{};
    qint64 twoValueFrames = 0;
    qint64 fourValueFrames = 0;
    qint64 skipped = 0;
    Range x, y; // even and odd coordinates of each record
    // The record cut short at the end, when the file is incomplete.
    qint64 cutRecordOffset = -1;
    // Stays -1, like the offset, when the file has no partly present record.
    int cutRecordCode = -1;
};

JobSummary summarize(JobReader& reader, qint64 from)
{
    JobSummary s;
    s.from = from;
    // Done first, because the loop below relies on completeRecords as its limit.
    s.check = checkJob(reader);
    qint32 count = 0;
    // Reading the header also comes before the first next(). With a zero or negative count there
    // are no records to tally, and the check's result is returned alone.
    if (!reader.readHeader(&count) || count <= 0)
        return s;
    JobRecord r;
    // Stops after the last complete record, which leaves the reader standing where a cut-short one
    // would begin.
    for (qint64 i = 0; i < s.check.completeRecords && reader.next(r); ++i) {
        // Records before the start are still read, since the way to a later one leads through
        // them, but they are not tallied. With from = 3, i = 0 and 1 are passed over.
        if (i + 1 < from)
            continue;
        if (i + 1 == from)
            s.fromOffset = r.offset;
        // Counts skipped codes as well; the printing code decides that they give no frames.
        ++s.recordsPerCode[r.code];
        // Each comparison adds 0 or 1, so a record raises at most one of the three counters.
        s.twoValueFrames += r.codeClass == CodeClass::TwoValue;
        s.fourValueFrames += r.codeClass == CodeClass::FourValue;
        s.skipped += r.codeClass == CodeClass::Skipped;
        // Coordinates alternate x, y: with four values, indexes 0 and 2 go to x, 1 and 3 to y.
        for (int c = 0; c < r.coordinateCount; ++c)
            (c % 2 ? s.y : s.x).add(r.coords[c]);
    }
    if (s.check.verdict == JobCheck::Verdict::Incomplete) {
        // Looks at the bytes after the last complete record. If the file ends exactly there, n is
        // 0 and no cut record is reported: the job is incomplete, but between two records.
        const auto [p, n] = reader.window(4);
        if (n > 0) {
            s.cutRecordOffset = reader.offset();
            s.cutRecordCode = n >= 1 ? p[0] : -1;
        }
    }
    return s;
}

QString verdictName(JobCheck::Verdict v)
{
    // There is no default case, so a compiler can warn when a verdict is added. The names are part
    // of the JSON output, and scripts may depend on them.
    switch (v) {
    case JobCheck::Verdict::Empty:
        return QStringLiteral("empty");
    case JobCheck::Verdict::Complete:
        return QStringLiteral("complete");
    case JobCheck::Verdict::Incomplete:
        return QStringLiteral("incomplete");
    case JobCheck::Verdict::CountInvalid:
        return QStringLiteral("invalid count");
    }
    return {};
}

QJsonValue rangeJson(const Range& r, double scale)
{
    // Null keeps "no coordinates" apart from a real range such as [0, 0].
    if (r.empty())
        return QJsonValue::Null;
    return QJsonArray{scaleCoordinate(r.min, scale), scaleCoordinate(r.max, scale)};
}

// The text form of rangeJson(), with "none" in place of null.
QString rangeText(const Range& r, double scale)
{
    if (r.empty())
        return QStringLiteral("none");
    return QStringLiteral("%1 .. %2")
        .arg(scaleCoordinate(r.min, scale))
        .arg(scaleCoordinate(r.max, scale));
}
} // namespace

namespace {
// "1 record", "2 records".
QString counted(qint64 n, const char* one)
{
    // Only adds an "s", so it suits nouns with a regular plural; zero is plural, "0 records".
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(one)).arg(n == 1 ? "" : "s");
}

// Labels in one column, values in the next.
void row(QString& out, const QString& label, const QString& value)
{
    // The negative width pads the label on the right to 16 characters; a longer one is not cut.
    // The value is filled in last, so a "%1" inside it stays as it is.
    out += QStringLiteral("%1  %2\n").arg(label, -16).arg(value);
}
} // namespace

int runInspectCommand(const QStringList& words)
{
    CommandLine cl(QStringLiteral("inspect"), QStringLiteral("JOB [options]"),
                   QStringLiteral("Tells what a job holds before it is cut: the count, whether the "
                                  "file is complete, records\nand frames per code, the bounding box "
                                  "of the coordinates, and trailing bytes."));
    cl.addPositional(QStringLiteral("JOB"), QStringLiteral("the job file"));
    CliOptions::addSize(cl);
    CliOptions::addFrom(cl);
    cl.addFlag(QStringLiteral("json"), QStringLiteral("the same as one JSON object"));
    if (const auto status = cl.parse(words))
        return *status;
    if (cl.positional().size() != 1)
        return cl.usageError(QStringLiteral("inspect needs one job file"));
    float size = 1.0f;
    qint64 from = 1;
    if (!CliOptions::size(cl, &size) || !CliOptions::from(cl, &from))
        return kExitUsage;
    // From here on this form of the path is used, for opening the file and in what is printed.
    const QString path = pastedPath(cl.positional()[0]);
    JobReader reader;
    QString error;
    if (!reader.open(path, &error)) {
        say(stderr, QStringLiteral("kerfline-cli: Cannot open the job file %1: %2.\n").arg(path, error));
        return kExitFailed;
    }
    const JobSummary s = summarize(reader, from);
    // The count is known only once the job has been read, so the start is judged after the summary
    // and before anything is printed.
    if (s.check.refusesStart(from))
        return startBeyondJob(QStringLiteral("inspect"), from, s.check.count);
    const double scale = scaleFactor(size);
    const bool good = s.check.ok();
    // Four bytes hold the count; a shorter file has none, and its count must not be shown as if it
    // had been read.
    const bool noHeader = s.check.fileSize < 4;

    if (cl.isSet(QStringLiteral("json"))) {
        QJsonObject perCode;
        for (int c = 0; c < 256; ++c) {
            if (!s.recordsPerCode[c])
                continue;
            // Every record of a sent code gives one frame; a skipped code shows its records with 0
            // frames.
            const bool sent = codeClass(static_cast<quint8>(c)) != CodeClass::Skipped;
            perCode[QString::number(c)] =
                QJsonObject{{QStringLiteral("records"), s.recordsPerCode[c]},
                            {QStringLiteral("frames"), sent ? s.recordsPerCode[c] : 0}};
        }
        QJsonObject o{
            {QStringLiteral("file"), path},
            {QStringLiteral("size"), static_cast<double>(size)},
            {QStringLiteral("count"), s.check.count},
            {QStringLiteral("verdict"), verdictName(s.check.verdict)},
            {QStringLiteral("shorter_than_header"), noHeader},
            {QStringLiteral("complete_records"), s.check.completeRecords},
            {QStringLiteral("end_offset"), s.check.endOffset},
            {QStringLiteral("file_size"), s.check.fileSize},
            {QStringLiteral("trailing_bytes"), s.check.trailingBytes},
            {QStringLiteral("frames"), s.twoValueFrames + s.fourValueFrames},
            {QStringLiteral("two_value_frames"), s.twoValueFrames},
            {QStringLiteral("four_value_frames"), s.fourValueFrames},
            {QStringLiteral("skipped_records"), s.skipped},
            {QStringLiteral("per_code"), perCode},
            {QStringLiteral("x_raw"), rangeJson(s.x, 1.0)},
            {QStringLiteral("y_raw"), rangeJson(s.y, 1.0)},
            {QStringLiteral("x_scaled"), rangeJson(s.x, scale)},
            {QStringLiteral("y_scaled"), rangeJson(s.y, scale)},
        };
        // Left out for a run from the first record, so a reader must treat these two keys as
        // optional. The same goes for the cut record's keys below.
        if (from != 1) {
            o[QStringLiteral("from")] = from;
            o[QStringLiteral("from_offset")] = s.fromOffset;
        }
        if (s.cutRecordOffset >= 0) {
            o[QStringLiteral("cut_record_offset")] = s.cutRecordOffset;
            o[QStringLiteral("cut_record_code")] = s.cutRecordCode;
        }
        say(stdout, QString::fromUtf8(QJsonDocument(o).toJson()));
        // The object is printed for a bad job too; only the status differs.
        return good ? kExitOk : kExitFailed;
    }

    QString out;
    // Both values are filled in by one arg() call, so a "%2" in a file name is not mistaken for a
    // placeholder.
    row(out, QStringLiteral("job file"), QStringLiteral("%1 (%2)").arg(path, counted(s.check.fileSize, "byte")));
    // Ends here, since the rows below would describe a count and records that the file does not
    // hold.
    if (noHeader) {
        row(out, QStringLiteral("state"), QStringLiteral("shorter than a header: an empty job, nothing to send"));
        say(stdout, out);
        return kExitOk;
    }
    row(out, QStringLiteral("records"), QStringLiteral("%1 in the header").arg(s.check.count));
    switch (s.check.verdict) {
    case JobCheck::Verdict::Empty:
        row(out, QStringLiteral("state"), QStringLiteral("an empty job, nothing to send"));
        break;
    case JobCheck::Verdict::Complete:
        row(out, QStringLiteral("state"),
            QStringLiteral("complete: the records end at byte %1").arg(s.check.endOffset));
        break;
    case JobCheck::Verdict::Incomplete: {
        // The verb follows the number: "1 complete record ends", "2 complete records end".
        QString state = QStringLiteral("INCOMPLETE: %1 %2 at byte %3")
                            .arg(counted(s.check.completeRecords, "complete record"),
                                 QLatin1String(s.check.completeRecords == 1 ? "ends" : "end"),
                                 QString::number(s.check.endOffset));
        if (s.cutRecordOffset >= 0)
            state += QStringLiteral("; a record of code %1 there is cut short").arg(s.cutRecordCode);
        row(out, QStringLiteral("state"), state);
        break;
    }
    case JobCheck::Verdict::CountInvalid:
        row(out, QStringLiteral("state"), QStringLiteral("INVALID: the record count is negative"));
        break;
    }
    row(out, QStringLiteral("trailing bytes"),
        s.check.trailingBytes ? counted(s.check.trailingBytes, "byte") + QStringLiteral(" (never read)")
                              : QStringLiteral("none"));
    // With --from 3 the row says "2 records before it not sent", that is from - 1.
    if (from != 1)
        row(out, QStringLiteral("start"),
            QStringLiteral("record %1 (byte %2): %3 before it not sent")
                .arg(from)
                .arg(s.fromOffset)
                .arg(counted(from - 1, "record")));
    row(out, QStringLiteral("frames to send"),
        QStringLiteral("%1 (%2 with two values, %3 with four); %4 skipped")
            .arg(s.twoValueFrames + s.fourValueFrames)
            .arg(s.twoValueFrames)
            .arg(s.fourValueFrames)
            .arg(counted(s.skipped, "record")));
    // Walks the codes in ascending order and lists only those that occur from the start record on.
    for (int c = 0; c < 256; ++c) {
        if (!s.recordsPerCode[c])
            continue;
        const bool sent = codeClass(static_cast<quint8>(c)) != CodeClass::Skipped;
        row(out, QStringLiteral("  code %1").arg(c, 3),
            QStringLiteral("%1, %2").arg(counted(s.recordsPerCode[c], "record"),
                                         counted(sent ? s.recordsPerCode[c] : 0, "frame")));
    }
    // A scale of 1.0 sends the raw values through the same function as the scaled ones below.
    row(out, QStringLiteral("x raw"), rangeText(s.x, 1.0));
    row(out, QStringLiteral("y raw"), rangeText(s.y, 1.0));
    row(out, QStringLiteral("x at size %1").arg(formatSize(size)), rangeText(s.x, scale));
    row(out, QStringLiteral("y at size %1").arg(formatSize(size)), rangeText(s.y, scale));
    // The text is built whole and written in one go.
    say(stdout, out);
    return good ? kExitOk : kExitFailed;
}
