#include "history.h"

#include "portname.h"
#include "sqlitestatement.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <variant>

namespace {
// The columns a row is read from; run_id last, as a journal an older kerfline made lacks it.
const char* const kColumns = "id, station, program, kind, port, job_path, size, blade_enter, first_record, total, "
                             "done, resume_at, state, end_report, started_at, ended_at, updated_at, resume_sent_before, "
                             "next_blade_enter";

// The file's name in a '/' path, in SQL: what follows the last '/'.
const char* const kJobName = "substr(job_path, length(rtrim(job_path, replace(job_path, '/', ''))) + 1)";

struct Where {
    QByteArray sql;
    std::vector<std::variant<qint64, QString>> args;
};

Where whereOf(const HistoryFilter& f)
{
    Where w;
    QList<QByteArray> terms;
    if (f.fromMs) {
        terms << "started_at >= ?";
        w.args.emplace_back(f.fromMs);
    }
    if (f.untilMs) {
        terms << "started_at < ?";
        w.args.emplace_back(f.untilMs);
    }
    if (!f.job.isEmpty()) {
        // The whole path first: quick, and few rows get as far as their name.
        terms << "job_path LIKE ? ESCAPE '\\' AND " + QByteArray(kJobName) + " LIKE ? ESCAPE '\\'";
        QString text = f.job;
        text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('%'), QLatin1String("\\%"))
            .replace(QLatin1Char('_'), QLatin1String("\\_"));
        const QString pattern = QLatin1Char('%') + text + QLatin1Char('%');
        w.args.emplace_back(pattern);
        w.args.emplace_back(pattern);
    }
    if (!f.port.isEmpty()) {
        terms << "port = ?";
        w.args.emplace_back(portKey(f.port));
    }
    if (!terms.isEmpty())
        w.sql = " WHERE " + terms.join(" AND ");
    return w;
}

void bindAll(Statement& q, const Where& w)
{
    int first = 1;
    for (const auto& a : w.args) {
        if (const auto* n = std::get_if<qint64>(&a))
            q.bind(first++, *n);
        else
            q.bind(first++, std::get<QString>(a));
    }
}

HistoryRow rowOf(const Statement& q)
{
    HistoryRow r;
    r.id = q.integer(0);
    r.station = q.text(1);
    r.program = q.text(2);
    r.kind = q.text(3);
    r.port = q.text(4);
    r.jobPath = q.text(5);
    r.size = q.real(6);
    r.bladeEnter = q.integer(7) != 0;
    r.firstRecord = q.integer(8);
    r.total = q.integer(9);
    r.done = q.integer(10);
    r.resumeAt = q.integer(11);
    r.state = q.text(12);
    r.endReport = q.text(13);
    r.startedMs = q.integer(14);
    r.endedMs = q.integer(15);
    r.lastSeenMs = q.integer(16);
    r.resumeSentBefore = q.integer(17) != 0;
    r.resumeBladeEnter = q.integer(18) != 0;
    r.runId = q.text(19); // null where the column is not
    return r;
}
} // namespace

QString HistoryRow::jobName() const
{
    return jobPath.mid(jobPath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString HistoryRow::jobFolder() const
{
    const qsizetype slash = jobPath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : QDir::toNativeSeparators(jobPath.left(slash == 0 ? 1 : slash));
}

HistoryFilter HistoryFilter::day(QDate date)
{
    HistoryFilter f;
    f.fromMs = date.startOfDay().toMSecsSinceEpoch();
    f.untilMs = date.addDays(1).startOfDay().toMSecsSinceEpoch();
    return f;
}

History::History(const QString& path) : m_path(path)
{
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        failed();
        return;
    }
    // A journal's writer holds it for a moment at a time.
    sqlite3_busy_timeout(m_db, 5000);
    // Opening reads nothing: a file that is not a database says so at its first read.
    Statement probe(m_db, "SELECT count(*) FROM sqlite_master WHERE name = 'runs'");
    if (!probe.ok() || probe.step() != SQLITE_ROW) {
        failed();
        return;
    }
    if (probe.integer(0) == 0) {
        m_error = QStringLiteral("%1 holds no runs table: it is not a journal").arg(QDir::toNativeSeparators(path));
        return;
    }
    Statement runId(m_db, "SELECT run_id FROM runs LIMIT 0");
    m_columns = QByteArray(kColumns) + (runId.ok() ? ", run_id" : ", NULL");
}

History::~History()
{
    sqlite3_close(m_db);
}

bool History::failed()
{
    m_error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_path),
                                           m_db ? whyFailed(m_db) : QStringLiteral("out of memory"));
    return false;
}

std::vector<HistoryRow> History::rows(const HistoryFilter& filter, qint64 offset, qint64 limit)
{
    std::vector<HistoryRow> found;
    visit(filter, offset, limit, [&](const HistoryRow& r) {
        found.push_back(r);
        return true;
    });
    return found;
}

bool History::visit(const HistoryFilter& filter, qint64 offset, qint64 limit,
                    const std::function<bool(const HistoryRow&)>& row)
{
    if (!m_error.isEmpty())
        return false;
    const Where w = whereOf(filter);
    const QByteArray sql = "SELECT " + m_columns + " FROM runs" + w.sql +
                           " ORDER BY started_at DESC, id DESC LIMIT ? OFFSET ?";
    Statement q(m_db, sql.constData());
    if (!q.ok())
        return failed();
    bindAll(q, w);
    q.bind(int(w.args.size()) + 1, limit).bind(int(w.args.size()) + 2, offset);
    int rc = SQLITE_ROW;
    while ((rc = q.step()) == SQLITE_ROW)
        if (!row(rowOf(q)))
            return true;
    return rc == SQLITE_DONE || failed();
}

HistoryTotals History::totals(const HistoryFilter& filter)
{
    HistoryTotals t;
    if (!m_error.isEmpty())
        return t;
    const Where w = whereOf(filter);
    const QByteArray sql =
        "SELECT count(*), total(state = 'completed'), total(state = 'stopped'), "
        "total(state IN ('failed', 'interrupted')), total(done), "
        "total(CASE WHEN ended_at > 0 THEN ended_at ELSE updated_at END - started_at) FROM runs" + w.sql;
    Statement q(m_db, sql.constData());
    if (!q.ok()) {
        failed();
        return t;
    }
    bindAll(q, w);
    if (q.step() != SQLITE_ROW) {
        failed();
        return t;
    }
    t.runs = q.integer(0);
    t.completed = q.integer(1);
    t.stopped = q.integer(2);
    t.failed = q.integer(3);
    t.recordsDone = q.integer(4);
    t.cuttingMs = q.integer(5);
    return t;
}

bool History::each(const HistoryFilter& filter, const std::function<bool(const HistoryRow&)>& row)
{
    return visit(filter, 0, -1, row); // no limit
}

bool History::manyStations()
{
    if (!m_error.isEmpty())
        return false;
    Statement q(m_db, "SELECT 1 FROM runs WHERE station <> (SELECT station FROM runs LIMIT 1) LIMIT 1");
    return q.ok() && q.step() == SQLITE_ROW;
}

QStringList History::columns()
{
    return {QStringLiteral("id"),          QStringLiteral("run_id"),      QStringLiteral("station"),     QStringLiteral("program"),
            QStringLiteral("command"),     QStringLiteral("started"),     QStringLiteral("ended"),
            QStringLiteral("seconds"),     QStringLiteral("job"),         QStringLiteral("folder"),
            QStringLiteral("port"),        QStringLiteral("size"),        QStringLiteral("blade_enter"),
            QStringLiteral("first_record"), QStringLiteral("total"),      QStringLiteral("done"),
            QStringLiteral("outcome"),     QStringLiteral("resume_at"),   QStringLiteral("end_report")};
}

QString History::isoTime(qint64 ms)
{
    if (ms <= 0)
        return {};
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

namespace {
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 3);
}
} // namespace

QStringList History::fields(const HistoryRow& r)
{
    const bool cut = r.kind == QLatin1String("cut");
    return {QString::number(r.id),
            r.runId,
            r.station,
            r.program,
            r.kind,
            isoTime(r.startedMs),
            isoTime(r.endedMs),
            seconds(r.durationMs()),
            r.jobName(),
            r.jobFolder(),
            r.port,
            cut ? QString::number(r.size) : QString(),
            cut ? QString::number(int(r.bladeEnter)) : QString(),
            QString::number(r.firstRecord),
            QString::number(r.total),
            QString::number(r.done),
            r.state,
            r.resumeAt ? QString::number(r.resumeAt) : QString(),
            r.endReport};
}

QJsonObject History::json(const HistoryRow& r)
{
    const bool cut = r.kind == QLatin1String("cut");
    const auto text = [](const QString& s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); };
    return {{QStringLiteral("id"), r.id},
            {QStringLiteral("run_id"), text(r.runId)},
            {QStringLiteral("station"), r.station},
            {QStringLiteral("program"), r.program},
            {QStringLiteral("command"), r.kind},
            {QStringLiteral("started"), isoTime(r.startedMs)},
            {QStringLiteral("ended"), text(isoTime(r.endedMs))},
            {QStringLiteral("seconds"), double(r.durationMs()) / 1000.0},
            {QStringLiteral("job"), text(r.jobName())},
            {QStringLiteral("folder"), text(r.jobFolder())},
            {QStringLiteral("port"), r.port},
            {QStringLiteral("size"), cut ? QJsonValue(r.size) : QJsonValue()},
            {QStringLiteral("blade_enter"), cut ? QJsonValue(r.bladeEnter) : QJsonValue()},
            {QStringLiteral("first_record"), r.firstRecord},
            {QStringLiteral("total"), r.total},
            {QStringLiteral("done"), r.done},
            {QStringLiteral("outcome"), r.state},
            {QStringLiteral("resume_at"), r.resumeAt ? QJsonValue(r.resumeAt) : QJsonValue()},
            {QStringLiteral("end_report"), text(r.endReport)}};
}

QByteArray History::csvRecord(const QStringList& fields)
{
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i)
            line += ',';
        QByteArray f = fields[i].toUtf8();
        if (f.contains(',') || f.contains('"') || f.contains('\n') || f.contains('\r'))
            f = '"' + f.replace("\"", "\"\"") + '"';
        line += f;
    }
    return line + "\r\n";
}
