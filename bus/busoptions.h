#pragma once

#include <QString>
#include <QtGlobal>

// Where the shop's message broker is and who kerfline is on it.
struct BusOptions {
    QString host;
    quint16 port = 1883;
    bool tls = false;
    QString caFile;  // empty: the system's certificate store
    QString station; // the topics' name for this kerfline: kerfline/<station>/...
    QString user;    // empty: no login
    QString password;
    bool allowStop = false; // kerfline/<station>/stop may stop the running command
    int keepAliveS = 15;    // a broker that stops answering is let go after about twice this
    int connectTimeoutMs = 10000;

    // mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883); an IPv6 address in brackets.
    // Nothing else: no user or password in the URL, where every user of the machine could
    // read it, no path.
    static bool parseUrl(const QString& text, BusOptions* options, QString* error);
    QString url() const;
    // A station name is one topic level that also names things in Home Assistant: letters,
    // digits, '-', '_' and '.', at most 64; what is wrong with it, or nothing.
    static QString stationProblem(const QString& station);
    // This computer's name made into a station name.
    static QString defaultStation();
    // The password from the first line of the file, or KERFLINE_MQTT_PASSWORD when no file is
    // named; false when the file cannot be read.
    static bool passwordFrom(const QString& file, QString* password, QString* error);
    // Whether this build can speak TLS to a broker.
    static bool hasTls();

    QString topic(const char* leaf) const;
};
