#pragma once

#include "events.h"
#include "outcome.h"
#include "runmodel.h"
#include "trace.h"
#include "timeouts.h"

#include <QString>

class ByteLink;
class CancelToken;
class JobReader;
class ReplyReader;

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
// never inside a frame. However it ends, the outcome tells where a run would resume. What the
// run does goes into its model as it happens, for whoever watches: its counts, and its events,
// which the model hears beside the caller.
class CutRun {
public:
    // model: where the run writes what it does; one of its own when none is given.
    CutRun(CutSettings settings, LinkEvents& events, Beeper& beeper, const CancelToken& cancel,
           RunModel* model = nullptr);

    // Opens the job and g_port, runs, and closes both however it ends.
    Outcome run();

    // The records of an open job, header already read, over an open line. remaining() counts
    // the records from the start on: count - startAt + 1 down to 1.
    Outcome runRecords(JobReader& job, qint32 count, ByteLink& line);

private:
    Outcome end(Outcome outcome) { return m_model.end(std::move(outcome)); }
    void sendRecord(quint8 code, const qint32* coords, int n, int toneHz, ByteLink& line,
                    ReplyReader& replies, qint64 number);

    CutSettings m_settings;
    RunModel m_ownModel;
    RunModel& m_model;
    EventFanOut m_events; // the caller's, and the model
    Beeper& m_beeper;
    const CancelToken& m_cancel;
    double m_scale;
};
