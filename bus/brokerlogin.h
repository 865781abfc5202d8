#pragma once

#include "busoptions.h"

#include <QString>

struct mosquitto;

// Who kerfline is on the broker, and the link kept secret: the user and password, and TLS with
// the authority given or the system's. Why it cannot be set up, or nothing.
QString setUpBrokerLogin(mosquitto* mosq, const BusOptions& options);
