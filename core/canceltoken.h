#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#ifdef __unix__
#include <time.h>
#endif

// The time on the system's monotonic clock in nanoseconds; safe to read in a signal handler.
inline std::int64_t monotonicNs()
{
#ifdef __unix__
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
#else
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

// A stop request shared between the thread that runs a command and the one that asks it to
// stop. Lock-free, so a signal handler may set it. It keeps when it was first asked, so a
// log can say how long the stop took.
class CancelToken {
public:
    void request()
    {
        std::int64_t never = 0;
        m_askedAtNs.compare_exchange_strong(never, monotonicNs(), std::memory_order_relaxed);
        m_requested.store(true, std::memory_order_relaxed);
    }
    void reset()
    {
        m_requested.store(false, std::memory_order_relaxed);
        m_askedAtNs.store(0, std::memory_order_relaxed);
    }
    bool requested() const { return m_requested.load(std::memory_order_relaxed); }
    // When the first request came, on monotonicNs()'s clock.
    std::optional<std::int64_t> askedAtNs() const
    {
        const std::int64_t at = m_askedAtNs.load(std::memory_order_relaxed);
        return at ? std::optional<std::int64_t>(at) : std::nullopt;
    }

private:
    std::atomic<bool> m_requested{false};
    std::atomic<std::int64_t> m_askedAtNs{0};
};

// Longest single wait between two looks at a CancelToken, so a stop takes effect quickly.
inline constexpr int kCancelSliceMs = 20;
