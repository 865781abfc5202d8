#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A job as a run checked it: the bytes checked are what a place to go on from belongs to, so
// a file replaced by another drawing is told from the one that was cut.
struct JobIdentity {
    QByteArray sha256;     // hex, of the bytes the check covered (the header and complete records)
    qint64 checkedBytes = 0; // how many those were: the file's first
    qint64 bytes = 0;      // the file's size then
    qint64 modifiedMs = 0;
    bool known() const { return !sha256.isEmpty(); }
    bool sameBytes(const JobIdentity& other) const
    {
        return known() && sha256 == other.sha256 && checkedBytes == other.checkedBytes;
    }
};

// The identity of the job at path, whose first checkedBytes a check covered; unknown when the
// file cannot be read or is shorter. Reads those bytes again. Whether a file still holds the
// job a run cut is told by its identity over as many bytes as that run's check covered.
JobIdentity identifyJob(const QString& path, qint64 checkedBytes);
