#pragma once

#include <QtGlobal>
#include <chrono>
#include <functional>

// Milliseconds on a steady clock from any fixed moment. What waits or limits by time reads one
// of these, so the tests can set their own instead of waiting out minutes.
using MsClock = std::function<qint64()>;

inline MsClock steadyMs()
{
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}
