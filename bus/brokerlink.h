#pragma once

#include "busoptions.h"

#include <QByteArray>
#include <QString>
#include <functional>

struct mosquitto;

// Who kerfline is on the broker, and the link kept secret: the user and password, and TLS with
// the authority given or the system's. Why it cannot be set up, or nothing.
QString setUpBrokerLogin(mosquitto* mosq, const BusOptions& options);

// Whether the broker's name resolves, looked up on a thread of its own that is left behind
// when quit() says so: a resolver that hangs never holds up whoever stops. False with an empty
// reason when quit() said so. The library looks the name up again, from what the system has
// just learnt.
bool brokerNameResolves(const QByteArray& host, const std::function<bool()>& quit, QString* reason);
