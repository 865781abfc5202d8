#include "clicommands.h"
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
struct Range {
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
    qint64 from = 1;
    qint64 fromOffset = 4; // where that record starts in the file
    std::array<qint64, 256> recordsPerCode{};
    qint64 twoValueFrames = 0;
    qint64 fourValueFrames = 0;
    qint64 skipped = 0;
    Range x, y; // even and odd coordinates of each record
    // The record cut short at the end, when the file is incomplete.
    qint64 cutRecordOffset = -1;
    int cutRecordCode = -1;
};

JobSummary summarize(JobReader& reader, qint64 from)
{
    JobSummary s;
    s.from = from;
    s.check = checkJob(reader);
    qint32 count = 0;
    if (!reader.readHeader(&count) || count <= 0)
        return s;
    JobRecord r;
    for (qint64 i = 0; i < s.check.completeRecords && reader.next(r); ++i) {
        if (i + 1 < from)
            continue;
        if (i + 1 == from)
            s.fromOffset = r.offset;
        ++s.recordsPerCode[r.code];
        s.twoValueFrames += r.codeClass == CodeClass::TwoValue;
        s.fourValueFrames += r.codeClass == CodeClass::FourValue;
        s.skipped += r.codeClass == CodeClass::Skipped;
        for (int c = 0; c < r.coordinateCount; ++c)
            (c % 2 ? s.y : s.x).add(r.coords[c]);
    }
    if (s.check.verdict == JobCheck::Verdict::Incomplete) {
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
    if (r.empty())
        return QJsonValue::Null;
    return QJsonArray{scaleCoordinate(r.min, scale), scaleCoordinate(r.max, scale)};
}

QString rangeText(const Range& r, double scale)
{
    if (r.empty())
        return QStringLiteral("none");
    return QStringLiteral("%1 .. %2")
        .arg(scaleCoordinate(r.min, scale))
        .arg(scaleCoordinate(r.max, scale));
}
} // namespace

int runInspectCommand(const QStringList& args)
{
    CliOptions opt;
    if (!opt.parse(args, {QStringLiteral("--size"), QStringLiteral("--from")},
                   {QStringLiteral("--json")}))
        return opt.usageError();
    if (opt.positional.size() != 1)
        return opt.usageError(QStringLiteral("inspect needs one job file"));
    float size = 1.0f;
    qint64 from = 1;
    if (!opt.size(&size) || !opt.from(&from))
        return kExitUsage;
    const QString path = opt.positional[0];
    JobReader reader;
    QString error;
    if (!reader.open(path, &error)) {
        std::fprintf(stderr, "kerfline-cli: Cannot open the job file %s: %s.\n", qPrintable(path),
                     qPrintable(error));
        return kExitFailed;
    }
    const JobSummary s = summarize(reader, from);
    if (from != 1 && s.check.verdict == JobCheck::Verdict::Complete && from > s.check.count)
        return CliOptions::startBeyondJob(from, s.check.count);
    const double scale = scaleFactor(size);
    const bool good = s.check.ok();

    if (opt.flags.contains(QStringLiteral("--json"))) {
        QJsonObject perCode;
        for (int c = 0; c < 256; ++c) {
            if (!s.recordsPerCode[c])
                continue;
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
        if (from != 1) {
            o[QStringLiteral("from")] = from;
            o[QStringLiteral("from_offset")] = s.fromOffset;
        }
        if (s.cutRecordOffset >= 0) {
            o[QStringLiteral("cut_record_offset")] = s.cutRecordOffset;
            o[QStringLiteral("cut_record_code")] = s.cutRecordCode;
        }
        std::printf("%s", QJsonDocument(o).toJson().constData());
        return good ? kExitOk : kExitFailed;
    }

    QString out;
    out += QStringLiteral("job file:        %1 (%2 bytes)\n").arg(path).arg(s.check.fileSize);
    out += QStringLiteral("records (header): %1\n").arg(s.check.count);
    switch (s.check.verdict) {
    case JobCheck::Verdict::Empty:
        out += QStringLiteral("state:           empty job, nothing to send\n");
        break;
    case JobCheck::Verdict::Complete:
        out += QStringLiteral("state:           complete, records end at byte %1\n")
                   .arg(s.check.endOffset);
        break;
    case JobCheck::Verdict::Incomplete:
        out += QStringLiteral("state:           INCOMPLETE: %1 complete records end at byte %2")
                   .arg(s.check.completeRecords)
                   .arg(s.check.endOffset);
        if (s.cutRecordOffset >= 0)
            out += QStringLiteral("; a record of code %1 there is cut short")
                       .arg(s.cutRecordCode);
        out += QStringLiteral("\n");
        break;
    case JobCheck::Verdict::CountInvalid:
        out += QStringLiteral("state:           INVALID: the record count is negative\n");
        break;
    }
    out += QStringLiteral("trailing bytes:  %1 (never read)\n").arg(s.check.trailingBytes);
    if (from != 1)
        out += QStringLiteral("start:           record %1 (byte %2); records 1 to %3 are not sent\n")
                   .arg(from)
                   .arg(s.fromOffset)
                   .arg(from - 1);
    out += QStringLiteral("frames to send:  %1 (%2 with two values, %3 with four), %4 records "
                          "skipped\n")
               .arg(s.twoValueFrames + s.fourValueFrames)
               .arg(s.twoValueFrames)
               .arg(s.fourValueFrames)
               .arg(s.skipped);
    for (int c = 0; c < 256; ++c) {
        if (!s.recordsPerCode[c])
            continue;
        const bool sent = codeClass(static_cast<quint8>(c)) != CodeClass::Skipped;
        out += QStringLiteral("  code %1: %2 records, %3 frames\n")
                   .arg(c, 3)
                   .arg(s.recordsPerCode[c])
                   .arg(sent ? s.recordsPerCode[c] : 0);
    }
    out += QStringLiteral("x raw:           %1\n").arg(rangeText(s.x, 1.0));
    out += QStringLiteral("y raw:           %1\n").arg(rangeText(s.y, 1.0));
    out += QStringLiteral("x at size %1:     %2\n").arg(formatSize(size), rangeText(s.x, scale));
    out += QStringLiteral("y at size %1:     %2\n").arg(formatSize(size), rangeText(s.y, scale));
    std::printf("%s", out.toLocal8Bit().constData());
    return good ? kExitOk : kExitFailed;
}
