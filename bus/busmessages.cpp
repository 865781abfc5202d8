/*
 * Turns a run's snapshot into the compact JSON published for a station, and builds the messages
 * that announce the station to Home Assistant. state(), started() and ended() each begin with the
 * object from command() and insert what is their own. The job's name, the port and the operator's
 * sentences pass through jobName(), shared() or wellFormed() on the way in. discovery() depends on
 * state(): its templates read the keys state, percent and secondsLeft by name, so renaming one
 * there breaks an entity here. Nothing is kept between calls.
 */
#include "busmessages.h"

#include "busoptions.h"
#include "messages.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

namespace {
QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The name only: the folders of the operator's computer are nobody else's business.
QString jobName(const RunModel::Snapshot& s)
{
    // Empty for a console command, so a path left in the snapshot is not told.
    return s.command.isCut ? BusMessages::wellFormed(QFileInfo(s.command.jobPath).fileName()) : QString();
}

// A sentence as the operator sees it, with the job named by its name alone (a failure to
// read it names the whole path on the operator's screen).
QString shared(const QString& text, const RunModel::Snapshot& s)
{
    QString out = text;
    if (s.command.isCut && !s.command.jobPath.isEmpty()) {
        const QString name = QFileInfo(s.command.jobPath).fileName();
        // The text may spell the path with the system's separators or as it was stored, so both
        // are looked for; where they are the same, the second call changes nothing.
        out.replace(QDir::toNativeSeparators(s.command.jobPath), name);
        out.replace(s.command.jobPath, name);
    }
    // Cleaned last: a lone surrogate replaced earlier would make the text differ from the stored
    // path, the search above would miss it, and the folders would go out.
    return BusMessages::wellFormed(out);
}

// What every message tells of the command: which one, on what, how far.
QJsonObject command(const RunModel::Snapshot& s)
{
    const RunCounts& c = s.run.counts;
    // insert() replaces a key that is already there, so a message built on this object must not
    // reuse one of these names for something else.
    return {
        {QStringLiteral("run"), static_cast<qint64>(s.number)},
        {QStringLiteral("runId"), s.command.runId},
        {QStringLiteral("command"), s.command.isCut ? QStringLiteral("cut") : QStringLiteral("console")},
        {QStringLiteral("job"), jobName(s)},
        {QStringLiteral("port"), BusMessages::wellFormed(s.command.port)},
        {QStringLiteral("done"), c.done()},
        {QStringLiteral("total"), c.total},
    };
}

QString time(const QDateTime& at)
{
    return at.toUTC().toString(Qt::ISODateWithMs);
}

// The station's node in discovery topics: its name as it is, as a broker's access rules
// name it.
QString nodeId(const QString& station)
{
    return QStringLiteral("kerfline_") + station;
}
} // namespace

namespace BusMessages {
QString wellFormed(const QString& text)
{
    QString out = text;
    // A whole pair is stepped over with the extra ++i, or its low half would be taken for a lone
    // one on the next round. A replacement is one unit for one unit, so the length and the index
    // stay right.
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

QByteArray state(const RunModel::Snapshot& s)
{
    QJsonObject o = command(s);
    const RunCounts& c = s.run.counts;
    // The bare state name is for programs: the running sensor in discovery() compares it with
    // 'running'. The words for people go in stateText.
    o.insert(QStringLiteral("state"), QLatin1String(stateName(s.state)));
    o.insert(QStringLiteral("stateText"), shared(stateText(s), s));
    // One decimal, by rounding tenths of a percent: 2 of 3 gives 666.67, then 667, then 66.7. A
    // total of 0 gives 0 instead of a division by zero.
    o.insert(QStringLiteral("percent"), c.total > 0 ? qRound(1000.0 * c.done() / c.total) / 10.0 : 0.0);
    // Rounded up, so that 1 ms left still reads 1 s and only 0 reads 0; 1001 ms gives 2. A
    // negative msLeft means no estimate and becomes null.
    o.insert(QStringLiteral("secondsLeft"),
             s.msLeft >= 0 ? QJsonValue((s.msLeft + 999) / 1000) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("quietS"), s.quietMs / 1000);
    o.insert(QStringLiteral("endReport"), s.run.ended ? shared(OperatorText::endReport(s.run.outcome), s) : QString());
    o.insert(QStringLiteral("resumeAt"), s.run.ended ? s.run.outcome.resumeAt() : 0);
    return compact(o);
}

QByteArray started(const RunModel::Snapshot& s, const QDateTime& at)
{
    QJsonObject o = command(s);
    o.insert(QStringLiteral("event"), QStringLiteral("started"));
    o.insert(QStringLiteral("startAt"), s.command.isCut ? s.command.startAt : 1);
    if (s.command.isCut)
        o.insert(QStringLiteral("size"), QString::number(s.command.size).toDouble()); // 2.3, not 2.2999999
    o.insert(QStringLiteral("at"), time(at));
    return compact(o);
}

QByteArray ended(const RunModel::Snapshot& s, const QDateTime& at)
{
    QJsonObject o = command(s);
    const qint64 resumeAt = s.run.outcome.resumeAt();
    // The event takes its name from the state, and the outcome is read without looking at
    // run.ended, so the snapshot must be one taken after the run's end.
    o.insert(QStringLiteral("event"), QLatin1String(stateName(s.state)));
    o.insert(QStringLiteral("endReport"), shared(OperatorText::endReport(s.run.outcome), s));
    o.insert(QStringLiteral("resumeAt"), resumeAt);
    // Both values go into one arg() call: with two calls in a row, a job with %2 in its file name
    // would have the record number put into its name.
    o.insert(QStringLiteral("resume"), s.command.isCut && resumeAt > 0
                                           ? OperatorText::tr("Go on with %1 from record %2.")
                                                 .arg(jobName(s), OperatorText::number(resumeAt))
                                           : QString());
    o.insert(QStringLiteral("at"), time(at));
    return compact(o);
}

std::vector<Message> discovery(const BusOptions& options, const QString& version)
{
    const QString id = nodeId(options.station);
    const QString entityBase = QStringLiteral("kerfline_") + BusOptions::entityName(options.station);
    const QString stateTopic = options.topic("state");
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{id}},
        {QStringLiteral("name"), QStringLiteral("kerfline %1").arg(options.station)},
        {QStringLiteral("manufacturer"), QStringLiteral("kerfline")},
        {QStringLiteral("model"), QStringLiteral("cutting plotter controller")},
        {QStringLiteral("sw_version"), version},
    };
    // Home Assistant reads default_entity_id since 2025.10, older ones object_id. What shows
    // how things stand keeps the last run's end while kerfline is away; what only means
    // something while it is there (running, the Stop button) goes unavailable with it.
    const auto entity = [&](const char* component, const char* key, const QString& name, bool live) {
        // Station Shop_1 with the key state gets the unique id kerfline_Shop_1_state and the
        // entity id kerfline_0shop011_state.
        const QString entityId = QStringLiteral("%1_%2").arg(entityBase, QLatin1String(key));
        QJsonObject o{
            {QStringLiteral("name"), name},
            {QStringLiteral("unique_id"), QStringLiteral("%1_%2").arg(id, QLatin1String(key))},
            {QStringLiteral("default_entity_id"), QStringLiteral("%1.%2").arg(QLatin1String(component), entityId)},
            {QStringLiteral("object_id"), entityId},
            {QStringLiteral("device"), device},
        };
        if (live) {
            // The two payloads below must be the very words published on the online topic; the
            // historian also takes no others.
            o.insert(QStringLiteral("availability_topic"), options.topic("online"));
            o.insert(QStringLiteral("payload_available"), QStringLiteral("true"));
            o.insert(QStringLiteral("payload_not_available"), QStringLiteral("false"));
        }
        return o;
    };
    const auto config = [&](const char* component, const char* key) {
        return QStringLiteral("homeassistant/%1/%2/%3/config").arg(QLatin1String(component), id, QLatin1String(key));
    };
    std::vector<Message> out;
    QJsonObject state = entity("sensor", "state", QStringLiteral("State"), false);
    state.insert(QStringLiteral("state_topic"), stateTopic);
    state.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.state }}"));
    // The whole state message becomes the sensor's attributes, which shows the job, the end report
    // and resumeAt without entities of their own.
    state.insert(QStringLiteral("json_attributes_topic"), stateTopic);
    out.push_back({config("sensor", "state"), compact(state)});

    QJsonObject progress = entity("sensor", "progress", QStringLiteral("Progress"), false);
    progress.insert(QStringLiteral("state_topic"), stateTopic);
    progress.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.percent }}"));
    progress.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("%"));
    out.push_back({config("sensor", "progress"), compact(progress)});

    QJsonObject left = entity("sensor", "time_left", QStringLiteral("Time left"), false);
    left.insert(QStringLiteral("state_topic"), stateTopic);
    left.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.secondsLeft }}"));
    left.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("s"));
    left.insert(QStringLiteral("device_class"), QStringLiteral("duration"));
    out.push_back({config("sensor", "time_left"), compact(left)});

    QJsonObject running = entity("binary_sensor", "running", QStringLiteral("Running"), true);
    running.insert(QStringLiteral("state_topic"), stateTopic);
    running.insert(QStringLiteral("value_template"),
                   QStringLiteral("{{ 'ON' if value_json.state == 'running' else 'OFF' }}"));
    running.insert(QStringLiteral("device_class"), QStringLiteral("running"));
    out.push_back({config("binary_sensor", "running"), compact(running)});

    // A button announced earlier is taken back when stops are no longer allowed.
    QByteArray button;
    if (options.allowStop) {
        QJsonObject stop = entity("button", "stop", QStringLiteral("Stop"), true);
        stop.insert(QStringLiteral("command_topic"), options.topic("stop"));
        stop.insert(QStringLiteral("payload_press"), QStringLiteral("stop"));
        button = compact(stop);
    }
    // Pushed in either case, as the empty payload is what removes the button; leaving the message
    // out would keep an old one on the dashboard.
    out.push_back({config("button", "stop"), button});
    return out;
}
} // namespace BusMessages
