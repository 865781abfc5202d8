#include "busmessages.h"

#include "busoptions.h"
#include "messages.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

namespace {
QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// What every message tells of the command: which one, on what, how far.
QJsonObject command(const RunModel::Snapshot& s)
{
    const RunCounts& c = s.run.counts;
    return {
        {QStringLiteral("run"), static_cast<qint64>(s.number)},
        {QStringLiteral("command"), s.command.isCut ? QStringLiteral("cut") : QStringLiteral("console")},
        // The name only: the folders of the operator's computer are nobody else's business.
        {QStringLiteral("job"), s.command.isCut ? QFileInfo(s.command.jobPath).fileName() : QString()},
        {QStringLiteral("port"), s.command.port},
        {QStringLiteral("done"), c.done()},
        {QStringLiteral("total"), c.total},
    };
}

QString time(const QDateTime& at)
{
    return at.toUTC().toString(Qt::ISODateWithMs);
}

// Home Assistant's names allow no dots.
QString objectId(const QString& station)
{
    QString id = station;
    id.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("kerfline_") + id;
}
} // namespace

namespace BusMessages {
QByteArray state(const RunModel::Snapshot& s)
{
    QJsonObject o = command(s);
    const RunCounts& c = s.run.counts;
    o.insert(QStringLiteral("state"), QLatin1String(stateName(s.state)));
    o.insert(QStringLiteral("stateText"), stateText(s));
    o.insert(QStringLiteral("percent"), c.total > 0 ? qRound(1000.0 * c.done() / c.total) / 10.0 : 0.0);
    o.insert(QStringLiteral("secondsLeft"),
             s.msLeft >= 0 ? QJsonValue((s.msLeft + 999) / 1000) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("quietS"), s.quietMs / 1000);
    o.insert(QStringLiteral("endReport"), s.run.ended ? OperatorText::endReport(s.run.outcome) : QString());
    o.insert(QStringLiteral("resumeAt"), s.run.ended ? s.run.outcome.resumeAt() : 0);
    return compact(o);
}

QByteArray started(const RunModel::Snapshot& s, const QDateTime& at)
{
    QJsonObject o = command(s);
    o.insert(QStringLiteral("event"), QStringLiteral("started"));
    o.insert(QStringLiteral("startAt"), s.command.isCut ? s.command.startAt : 1);
    o.insert(QStringLiteral("at"), time(at));
    return compact(o);
}

QByteArray ended(const RunModel::Snapshot& s, const QString& resume, const QDateTime& at)
{
    QJsonObject o = command(s);
    o.insert(QStringLiteral("event"), QLatin1String(stateName(s.state)));
    o.insert(QStringLiteral("endReport"), OperatorText::endReport(s.run.outcome));
    o.insert(QStringLiteral("resumeAt"), s.run.outcome.resumeAt());
    o.insert(QStringLiteral("resume"), resume);
    o.insert(QStringLiteral("at"), time(at));
    return compact(o);
}

std::vector<Message> discovery(const BusOptions& options, const QString& version)
{
    const QString id = objectId(options.station);
    const QString stateTopic = options.topic("state");
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{id}},
        {QStringLiteral("name"), QStringLiteral("kerfline %1").arg(options.station)},
        {QStringLiteral("manufacturer"), QStringLiteral("kerfline")},
        {QStringLiteral("model"), QStringLiteral("cutting plotter controller")},
        {QStringLiteral("sw_version"), version},
    };
    // Every entity of a station goes unavailable with it.
    const auto entity = [&](const char* key, const QString& name) {
        return QJsonObject{
            {QStringLiteral("name"), name},
            {QStringLiteral("unique_id"), QStringLiteral("%1_%2").arg(id, QLatin1String(key))},
            {QStringLiteral("object_id"), QStringLiteral("%1_%2").arg(id, QLatin1String(key))},
            {QStringLiteral("device"), device},
            {QStringLiteral("availability_topic"), options.topic("online")},
            {QStringLiteral("payload_available"), QStringLiteral("true")},
            {QStringLiteral("payload_not_available"), QStringLiteral("false")},
        };
    };
    const auto config = [&](const char* component, const char* key) {
        return QStringLiteral("homeassistant/%1/%2/%3/config").arg(QLatin1String(component), id, QLatin1String(key));
    };
    std::vector<Message> out;
    QJsonObject state = entity("state", QStringLiteral("State"));
    state.insert(QStringLiteral("state_topic"), stateTopic);
    state.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.state }}"));
    state.insert(QStringLiteral("json_attributes_topic"), stateTopic);
    out.push_back({config("sensor", "state"), compact(state)});

    QJsonObject progress = entity("progress", QStringLiteral("Progress"));
    progress.insert(QStringLiteral("state_topic"), stateTopic);
    progress.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.percent }}"));
    progress.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("%"));
    out.push_back({config("sensor", "progress"), compact(progress)});

    QJsonObject left = entity("time_left", QStringLiteral("Time left"));
    left.insert(QStringLiteral("state_topic"), stateTopic);
    left.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.secondsLeft }}"));
    left.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("s"));
    left.insert(QStringLiteral("device_class"), QStringLiteral("duration"));
    out.push_back({config("sensor", "time_left"), compact(left)});

    QJsonObject running = entity("running", QStringLiteral("Running"));
    running.insert(QStringLiteral("state_topic"), stateTopic);
    running.insert(QStringLiteral("value_template"),
                   QStringLiteral("{{ 'ON' if value_json.state == 'running' else 'OFF' }}"));
    running.insert(QStringLiteral("device_class"), QStringLiteral("running"));
    out.push_back({config("binary_sensor", "running"), compact(running)});

    // A button announced earlier is taken back when stops are no longer allowed.
    QByteArray button;
    if (options.allowStop) {
        QJsonObject stop = entity("stop", QStringLiteral("Stop"));
        stop.insert(QStringLiteral("command_topic"), options.topic("stop"));
        stop.insert(QStringLiteral("payload_press"), QStringLiteral("stop"));
        button = compact(stop);
    }
    out.push_back({config("button", "stop"), button});
    return out;
}
} // namespace BusMessages
