#pragma once

#include "runmodel.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <utility>
#include <vector>

struct BusOptions;

// What kerfline says on the shop's message bus, as JSON a dashboard reads.
namespace BusMessages {
// kerfline/<station>/state: where the board's command stands.
QByteArray state(const RunModel::Snapshot& s);
// kerfline/<station>/event: a command started, or ended ("stopped", "failed", "completed")
// with its end report and, for a cut with records left, where to resume: the job's name and
// the record, never the job's folders.
QByteArray started(const RunModel::Snapshot& s, const QDateTime& at);
QByteArray ended(const RunModel::Snapshot& s, const QDateTime& at);
// Text fit for every JSON reader: a UTF-16 half without its other half (a file name's bytes
// that were not UTF-8) becomes U+FFFD.
QString wellFormed(const QString& text);

struct Message {
    QString topic;
    QByteArray payload; // empty: takes back what was announced there
};
// Home Assistant's discovery: each station a device with its state, progress, time left,
// a running sensor, and a Stop button only while a stop is allowed.
std::vector<Message> discovery(const BusOptions& options, const QString& version);
} // namespace BusMessages
