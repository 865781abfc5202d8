/*
 * Plays a tone and returns once it has sounded, through a Device chosen at compile time: Windows'
 * Beep, ALSA, or one that cannot be opened. The first Beep opens the device and later ones reuse
 * it; when opening or playing fails, unavailable drops it and later tones return at once. One
 * mutex guards the state and is held for the whole tone, so setNotice and lastTiming wait for a
 * tone in progress. The notice runs under that mutex and must not call back into the same beeper.
 */
#include "systembeeper.h"

#include "messages.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(KERFLINE_HAVE_ALSA)
#include <alsa/asoundlib.h>
#endif

using Clock = std::chrono::steady_clock;

namespace {
double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

#if defined(KERFLINE_HAVE_ALSA) && !defined(Q_OS_WIN)
// ALSA's own error messages would land on the operator's terminal; we report once ourselves.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Why ALSA plays nothing, in the operator's words: its errors are the system's numbers.
QString alsaReason(int rc)
{
    if (rc == -ENOENT || rc == -ENODEV)
        return OperatorText::tr("none is set up");
    // System errors lie from -4095 to -1, so -16 is looked up as errno 16; ALSA's own codes fall
    // outside that range and go to snd_strerror.
    return rc < 0 && rc > -4096 ? OperatorText::systemReason(-rc) : QString::fromLocal8Bit(snd_strerror(rc));
}
#endif
} // namespace

#ifdef Q_OS_WIN
class SystemBeeper::Device {
public:
    static std::unique_ptr<Device> open(QString*) { return std::make_unique<Device>(); }
    // The system call blocks until the tone ends, so the total covers it; the wait for the first
    // sample is not measured and stays 0.
    bool play(int hz, int ms, Timing& t, QString*)
    {
        const auto start = Clock::now();
        t.toFirstSampleMs = 0;
        ::Beep(static_cast<DWORD>(hz), static_cast<DWORD>(ms));
        t.totalMs = msSince(start);
        return true;
    }
};
#elif defined(KERFLINE_HAVE_ALSA)
class SystemBeeper::Device {
public:
    static constexpr unsigned kRate = 48000;
    static constexpr double kFadeMs = 3.0;

    static std::unique_ptr<Device> open(QString* reason)
    {
        snd_lib_error_set_handler(quietAlsa);
        snd_pcm_t* pcm = nullptr;
        int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
        // One channel of 16-bit samples, resampled in software if the device needs it, with about
        // 40 ms of latency.
        if (rc == 0)
            rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                    kRate, 1, 40000);
        if (rc < 0) {
            *reason = alsaReason(rc);
            // The handle is already open when it is the parameters that were refused.
            if (pcm)
                snd_pcm_close(pcm);
            return nullptr;
        }
        auto d = std::make_unique<Device>();
        d->m_pcm = pcm;
        return d;
    }
    ~Device()
    {
        if (m_pcm)
            snd_pcm_close(m_pcm);
    }

    bool play(int hz, int ms, Timing& t, QString* reason)
    {
        const auto start = Clock::now();
        const auto frames = static_cast<int>(std::lround(kRate * ms / 1000.0));
        m_samples.resize(static_cast<size_t>(frames));
        // A raised-cosine fade at each end, shorter for very short tones.
        const double fade = std::min(kFadeMs * kRate / 1000.0, frames / 4.0);
        const double step = 2.0 * M_PI * hz / kRate;
        for (int i = 0; i < frames; ++i) {
            double gain = 0.5;
            // Frames to the nearer end, 0 at the first and last sample, where the gain is 0 too. A
            // 100 ms tone has 4800 frames and fades over 144; a 10 ms tone has 480, so a quarter
            // of it, 120, is the shorter fade.
            const double edge = std::min(i, frames - 1 - i);
            if (edge < fade)
                gain *= 0.5 * (1.0 - std::cos(M_PI * edge / fade));
            m_samples[static_cast<size_t>(i)] =
                static_cast<qint16>(std::lround(32767.0 * gain * std::sin(step * i)));
        }
        // Draining the last tone left the stream stopped; it takes samples again only after being
        // prepared.
        snd_pcm_prepare(m_pcm);
        int done = 0;
        bool first = true;
        while (done < frames) {
            // The device may take fewer frames than offered, so done moves on by what it took.
            // After an underrun snd_pcm_recover gives 0, and the same samples are offered again.
            snd_pcm_sframes_t w = snd_pcm_writei(m_pcm, m_samples.data() + done,
                                                 static_cast<snd_pcm_uframes_t>(frames - done));
            if (w < 0)
                w = snd_pcm_recover(m_pcm, static_cast<int>(w), 1);
            if (w < 0) {
                *reason = alsaReason(static_cast<int>(w));
                return false;
            }
            if (first && w > 0) {
                t.toFirstSampleMs = msSince(start);
                first = false;
            }
            done += static_cast<int>(w);
        }
        snd_pcm_drain(m_pcm);
        // Some devices (a null sink, say) take samples faster than they play: the tone has
        // sounded only once its length has passed.
        const auto end = start + std::chrono::microseconds(static_cast<qint64>(ms) * 1000);
        std::this_thread::sleep_until(end);
        t.totalMs = msSince(start);
        return true;
    }

private:
    snd_pcm_t* m_pcm = nullptr;
    std::vector<qint16> m_samples;
};
#else
class SystemBeeper::Device {
public:
    static std::unique_ptr<Device> open(QString* reason)
    {
        *reason = QStringLiteral("this build has no sound support");
        return nullptr;
    }
    bool play(int, int, Timing&, QString*) { return false; }
};
#endif

// Defined here, where Device is a complete type, as unique_ptr needs to delete it.
SystemBeeper::SystemBeeper() = default;
SystemBeeper::~SystemBeeper() = default;

void SystemBeeper::setNotice(std::function<void(const QString&)> notice)
{
    std::lock_guard lock(m_mutex);
    m_notice = std::move(notice);
    // The device failed before there was a notice to tell, so the kept reason is told now.
    if (m_tried && !m_device && !m_told) {
        m_told = true;
        if (m_notice)
            m_notice(m_reason);
    }
}

SystemBeeper::Timing SystemBeeper::lastTiming() const
{
    std::lock_guard lock(m_mutex);
    return m_timing;
}

// The caller holds m_mutex.
void SystemBeeper::unavailable(const QString& reason)
{
    m_device.reset();
    m_reason = reason;
    if (!m_told && m_notice) {
        m_told = true;
        m_notice(reason);
    }
}

void SystemBeeper::Beep(int frequencyHz, int durationMs)
{
    std::lock_guard lock(m_mutex);
    m_timing = {};
    if (!m_tried) {
        // Set before opening, so a failed open is not tried again at every tone.
        m_tried = true;
        QString reason;
        m_device = Device::open(&reason);
        if (!m_device)
            unavailable(reason);
    }
    if (!m_device)
        return;
    QString reason;
    if (m_device->play(frequencyHz, durationMs, m_timing, &reason))
        m_timing.played = true;
    else
        unavailable(reason); // the device went away: silent from now on
}

SystemBeeper& systemBeeper()
{
    static SystemBeeper beeper;
    return beeper;
}
