#pragma once

#include "events.h"
#include "outcome.h"
#include "timeouts.h"

#include <QString>

class ByteLink;
class CancelToken;
class JobReader;
struct JobRecord;

struct CutSettings {
    QString jobPath;
    QString portField;
    float size = 1.0f;       // validated: 1 to 11.5
    bool bladeEnter = false; // the first code-1 record sent goes out as code 15
    LinkTimeouts timeouts;
    // The record to start at, numbered from 1: those before it are read, not sent. Anything
    // but 1 must name a record of the job.
    qint64 startAt = 1;
};

// A whole cut run: the job is checked before the port opens, then every record from the start
// on that carries coordinates goes out as one frame with its coordinates scaled, followed by
// two reply blocks. A stop request is honoured between records and during any reply wait,
// never inside a frame. However it ends, the outcome tells where a run would resume.
class CutRun {
public:
    CutRun(CutSettings settings, LinkEvents& events, Beeper& beeper, const CancelToken& cancel);

    // Opens the job and g_port, runs, and closes both however it ends.
    Outcome run();

    // The records of an open job, header already read, over an open line. remaining() counts
    // the records from the start on: count - startAt + 1 down to 1.
    Outcome runRecords(JobReader& job, qint32 count, ByteLink& line);

private:
    void sendRecord(quint8 code, const qint32* coords, int n, int toneHz, ByteLink& line,
                    Outcome& outcome, qint64 number);

    CutSettings m_settings;
    LinkEvents& m_events;
    Beeper& m_beeper;
    const CancelToken& m_cancel;
    double m_scale;
    qint64 m_inFlight = 0;        // the record whose frame is out and whose replies are awaited
    qint64 m_firstUnfinished = 0; // the first record sent whose second reply did not say done
};
