#pragma once

#include "language.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What the dialog keeps between sessions, in Qt's settings (an INI file under the user's
// config folder on Linux, the registry on Windows). A window drives one cutter, a station,
// known by its port (portKey()): each station keeps its own fields, so windows on several
// cutters never write over each other. Places to go on from are the run journal's, never kept
// here. Nothing is read or written unless enabled, so tests and --no-settings leave the user's
// settings alone.
struct Remembered {
    // A station's own fields, saved as the operator changes them.
    struct Station {
        QString port;     // as typed
        QString fileName; // absolute
        QString size;
        bool bladeEnter = false;
        bool logShown = false;
        QByteArray geometry; // QWidget::saveGeometry()
        QStringList jobs;    // the last jobs used on it, the latest first, absolute
        bool known = false;  // read from the settings, not made up
    };
    static constexpr int kRecentJobs = 8;
    // The job at path moves to the front of the station's recent jobs.
    static void useJob(Station& station, const QString& path);

    // The shop's message broker. Never the password: that comes from a file, the
    // environment or the system's credential store.
    struct Bus {
        bool on = false;
        QString url;
        QString station; // empty: the host name
        QString user;
        QString passwordFile;
        bool allowStop = false;
        bool operator==(const Bus&) const = default;
    };

    // The job at path (relative names against the current folder), absolute.
    static QString absolute(const QString& path);

    static bool enabled();
    static void setEnabled(bool enabled);

    // The station of the port (any way of writing it); unknown fields empty.
    static Station station(const QString& port);
    // The stations known, the one used last first.
    static QStringList stations();
    static void saveStation(const Station& station);

    // Only what the operator chose in the menu: a language asked for on the command line is
    // for that session.
    static std::optional<OperatorLanguage::Language> language();
    static void saveLanguage(OperatorLanguage::Language language);
    static Bus bus();
    static void saveBus(const Bus& bus);

    // A place an older kerfline kept in the settings, with the job as it was then.
    struct OldPlace {
        QString port;
        QString job; // absolute
        QString size;
        qint64 length = 0;
        qint64 modifiedMs = 0;
        qint64 startAt = 0;
        bool sentBefore = false;
    };
    // Reads the settings an older kerfline wrote (its fields, its window, its jobs with
    // their places) once: the fields become a station's, the places are handed back (for the
    // journal) and taken out of the settings.
    static QList<OldPlace> takeOldSettings();
};
