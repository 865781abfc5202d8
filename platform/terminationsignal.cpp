/*
 * Turns termination signals into a Qt signal: the handler writes a byte to one end of a socket
 * pair, and a notifier on the other end reads it in the event loop and emits requested.
 */
#include "terminationsignal.h"

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_wake[2] = {-1, -1};

extern "C" void onTermination(int)
{
    // All a signal handler may do: one byte down a socket the event loop watches.
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_wake[1], &c, 1);
}
} // namespace
#endif

TerminationSignal& TerminationSignal::instance()
{
    static TerminationSignal signal;
    return signal;
}

void TerminationSignal::install()
{
#ifdef Q_OS_UNIX
    // A second call finds the pair made and returns; if making it fails, the signals keep their
    // former effect.
    if (g_wake[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_wake) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_wake[0], QSocketNotifier::Read, &instance());
    QObject::connect(notifier, &QSocketNotifier::activated, &instance(), [] {
        char c = 0;
        [[maybe_unused]] const auto n = ::read(g_wake[0], &c, 1);
        emit instance().requested();
    });
    // The handlers go in last, once the socket they write to exists.
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(s, &action, nullptr);
#endif
}
