#pragma once

#include <atomic>

// A stop request shared between the thread that runs a command and the one that asks it to
// stop. Lock-free, so a signal handler may set it.
class CancelToken {
public:
    void request() { m_requested.store(true, std::memory_order_relaxed); }
    void reset() { m_requested.store(false, std::memory_order_relaxed); }
    bool requested() const { return m_requested.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_requested{false};
};

// Longest single wait between two looks at a CancelToken, so a stop takes effect quickly.
inline constexpr int kCancelSliceMs = 20;
