/*
 * Gives a mosquitto handle that has yet to connect its login and, in a build with TLS, its
 * certificates; an empty return means the handle may go on to connect.
 */
#include "brokerlogin.h"

#include <QFile>
#include <mosquitto.h>

QString setUpBrokerLogin(mosquitto* mosq, const BusOptions& options)
{
    if (!options.user.isEmpty() || !options.password.isEmpty()) {
        const QByteArray user = options.user.toUtf8();
        const QByteArray password = options.password.toUtf8();
        // A half that was not given is passed as null, not as an empty string, so that it is
        // absent from the login.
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
