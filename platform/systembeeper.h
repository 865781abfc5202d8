#pragma once

#include "events.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

// The machine's own tones. On Linux a sine tone on ALSA's default device (which reaches
// PulseAudio or PipeWire on a desktop), with short fades so it does not click; on Windows the
// system's Beep. The device is opened on the first tone and kept for the program's life.
// Without a sound device tones are skipped at once, and the notice is told once.
class SystemBeeper : public Beeper {
public:
    SystemBeeper();
    ~SystemBeeper() override;

    // Plays the tone and returns when it has sounded (at least durationMs after it began).
    void Beep(int frequencyHz, int durationMs) override;

    // Called once, the first time it turns out no tone can be played, with the reason.
    void setNotice(std::function<void(const QString&)> notice);

    struct Timing {
        double toFirstSampleMs = 0; // from the call until the first samples reached the device
        double totalMs = 0;         // the whole call
        bool played = false;
    };
    Timing lastTiming() const;

private:
    class Device; // the platform's side

    void unavailable(const QString& reason);

    mutable std::mutex m_mutex;
    std::unique_ptr<Device> m_device;
    bool m_tried = false;
    bool m_told = false;
    QString m_reason;
    std::function<void(const QString&)> m_notice;
    Timing m_timing;
};

SystemBeeper& systemBeeper();
