#pragma once

#include <QtGlobal>

// How long the pendant lets a peer be, and how much it keeps of them: the real values by
// default, smaller in tests.
struct PendantLimits {
    qint64 guestLifeMs = 15000;   // a connection without a session is closed this long after it came
    qint64 guestIdleMs = 5000;    // or this long after its last answer
    qint64 memberIdleMs = 60000;  // a session's connection, idle
    qint64 requestMs = 10000;     // a request begun must be whole by then
    // A newcomer is never made to make way by one no busier before this: long enough for its
    // request to be read and answered on a loaded machine (a login took 0.6 s under a crowd).
    qint64 graceMs = 2000;
    qint64 sessionIdleMs = 12LL * 3600 * 1000;
    qint64 expiryCheckMs = 60000; // how often idle sessions are looked for
    qint64 noteIntervalMs = 10000; // wrong codes are told at most this often
    int countedAddresses = 4096;   // addresses whose connections are counted at once
};
