#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// What a running command tells its caller. Called on the command's own thread; every
// function has an empty default so callers take only what they present.
class LinkEvents {
public:
    virtual ~LinkEvents() = default;
    virtual void frameWritten(QByteArrayView /*bytes*/) {}
    // The bytes one reply read delivered, possibly none.
    virtual void replyRead(QByteArrayView /*bytes*/) {}
    // Bytes that came before a reply's start while the line was out of step (the rest of a
    // reply cut short, or noise), dropped so as not to be read as that reply.
    virtual void dropped(QByteArrayView /*bytes*/) {}
    // A console command was acknowledged ("receive").
    virtual void acknowledged() {}
    // A tone is about to sound (also when the beeper is silent).
    virtual void tone(int /*frequencyHz*/, int /*durationMs*/) {}
    // A job: records remaining before each record is handled (N down to 1), out of total.
    virtual void remaining(qint64 /*count*/, qint64 /*total*/) {}
    // The first code-1 record went out as code 15; the caller clears its Blade Enter box.
    virtual void bladeEnterConsumed() {}
    // While a reply is awaited, now and then: how long the line has been quiet since the last
    // frame went out or the last byte came, in milliseconds. 0 once bytes come again.
    virtual void waiting(qint64 /*quietMs*/) {}
};

// Sounds a tone and returns when it has sounded.
class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void Beep(int frequencyHz, int durationMs) = 0;
};

class SilentBeeper : public Beeper {
public:
    void Beep(int, int) override {}
};
