/*
 * Gives a mosquitto client its login and TLS settings, and finds out whether a broker's host name
 * resolves while the caller can still give up. The two functions share no state. The first returns
 * an error text, empty on success; the second returns false and fills reason only when the lookup
 * itself failed, not when quit ended the wait.
 */
#include "brokerlink.h"

#include <QFile>
#include <QHostAddress>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif
#include <mosquitto.h>

QString setUpBrokerLogin(mosquitto* mosq, const BusOptions& options)
{
    if (!options.user.isEmpty() || !options.password.isEmpty()) {
        const QByteArray user = options.user.toUtf8();
        const QByteArray password = options.password.toUtf8();
        mosquitto_username_pw_set(mosq, options.user.isEmpty() ? nullptr : user.constData(),
                                  options.password.isEmpty() ? nullptr : password.constData());
    }
#ifdef KERFLINE_BUS_TLS
    if (options.tls) {
        const int rc = options.caFile.isEmpty()
                           ? mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                           : mosquitto_tls_set(mosq, QFile::encodeName(options.caFile).constData(), nullptr,
                                               nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return QStringLiteral("TLS: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)));
    }
#endif
    return {};
}

bool brokerNameResolves(const QByteArray& host, const std::function<bool()>& quit, QString* reason)
{
    // A literal IP address needs no lookup, so no thread starts and quit is not asked.
    if (!QHostAddress(QString::fromUtf8(host)).isNull())
        return true;
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int rc = 0;
    };
    // getaddrinfo cannot be cancelled, so after a quit the detached thread may outlive this call;
    // shared ownership keeps the mutex and result alive for it.
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.constData(), nullptr, nullptr, &found);
        if (found)
            ::freeaddrinfo(found);
        std::lock_guard lock(lookup->mutex);
        lookup->rc = rc;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    while (!lookup->finished) {
        // Waking every 50 ms bounds the delay in noticing quit: a 120 ms lookup asks it at about
        // 50 and 100.
        lookup->done.wait_for(lock, std::chrono::milliseconds(50));
        if (!lookup->finished && quit())
            return false;
    }
    if (lookup->rc != 0)
#ifdef Q_OS_WIN
        *reason = QString::fromWCharArray(::gai_strerrorW(lookup->rc));
#else
        *reason = QString::fromLocal8Bit(::gai_strerror(lookup->rc));
#endif
    return lookup->rc == 0;
}
