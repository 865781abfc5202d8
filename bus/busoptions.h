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
    // The language of the words in what is published, "zh" or "en"; empty: the program's own
    // (the window's, which follows the operator's switch).
    QString language;

    // mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883); an IPv6 address in brackets.
    // Nothing else: no user or password in the URL, where every user of the machine could
    // read it, no path.
    static bool parseUrl(const QString& text, BusOptions* options, QString* error);
    QString url() const;
    // The text as the operator gave it, with the password of any user info in it replaced,
    // for messages: a mistyped URL must not put a secret on the screen or in a log.
    static QString shownUrl(const QString& text);
    // Whether the text carries a user or password, which is never kept.
    static bool hasUserInfo(const QString& text);
    // A station name is one topic level that also names things in Home Assistant: letters,
    // digits, '-' and '_', at most 64, checked whole; what is wrong with it, or nothing.
    static QString stationProblem(const QString& station);
    // The station's name in Home Assistant's entity ids: lower-case letters and digits, one
    // name a station (two stations never share one).
    static QString entityName(const QString& station);
    // This computer's name made into a station name.
    static QString defaultStation();
    // The password from the first line of the file, or KERFLINE_MQTT_PASSWORD when no file is
    // named; false when the file cannot be read or is not a plain file (a pipe would hold the
    // start for ever). A file others may read is taken, with a warning in *warning.
    static bool passwordFrom(const QString& file, QString* password, QString* error, QString* warning = nullptr);
    // Whether this build can speak TLS to a broker.
    static bool hasTls();

    QString topic(const char* leaf) const;
};
