#pragma once

#include <QtGlobal>

// The line's time-outs in milliseconds. The defaults are the real values; tests pass short ones.
// A read of n bytes ends when n bytes came, when more than readIntervalMs pass between two
// bytes once the first has come, or after readPerByteMs * n + readConstantMs in all.
// A write of n bytes may take writePerByteMs * n + writeConstantMs. Reaching a port over the
// network may take connectMs.
struct LinkTimeouts {
    qint64 readIntervalMs = 100;
    qint64 readPerByteMs = 100;
    qint64 readConstantMs = 100000;
    qint64 writePerByteMs = 1;
    qint64 writeConstantMs = 1000;
    qint64 connectMs = 5000;

    qint64 readTotalMs(qint64 n) const { return readPerByteMs * n + readConstantMs; }
    qint64 writeTotalMs(qint64 n) const { return writePerByteMs * n + writeConstantMs; }
};
