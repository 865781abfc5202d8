#pragma once

#include "language.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// What the dialog keeps between sessions, in Qt's settings (an INI file under the user's
// config folder on Linux, written whole to a new file and renamed over the old one; the
// registry on Windows). Blade Enter is never kept: each session asks for it anew. Nothing is
// read or written unless enabled, so tests and --no-settings leave the user's settings alone.
struct Remembered {
    QString fileName; // absolute
    QString comPort;
    QString size;
    // Only what the operator chose in the menu: a language asked for on the command line is
    // for that session.
    std::optional<OperatorLanguage::Language> language;
    QByteArray geometry; // QWidget::saveGeometry()
    bool logShown = false;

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
    Bus bus;

    // Where a run of a job should go on, kept with what identifies the job as it was: a file
    // that has changed since drops it.
    struct Resume {
        QString size;        // the size field the run had
        qint64 length = 0;   // bytes
        qint64 modified = 0; // ms since the epoch
        qint64 startAt = 0;
        bool sentBefore = false;
        bool operator==(const Resume&) const = default;
    };
    struct Job {
        QString path; // absolute
        std::optional<Resume> resume;
    };
    static constexpr int kRecentJobs = 8;
    QList<Job> jobs; // the last jobs used, the latest first

    // The job at path (relative names against the current folder), absolute.
    static QString absolute(const QString& path);
    // The resume point kept for the job at path and the size field's text, when the file is
    // still as it was when it was kept.
    std::optional<Resume> resumeFor(const QString& path, const QString& size) const;
    // The job at path moves to the front of the list, with its resume point (none when
    // startAt is 1 or less). Identified as the file is on disk now.
    void keepJob(const QString& path, const QString& size, qint64 startAt, bool sentBefore);
    // The job at path moves to the front, keeping what it had.
    void useJob(const QString& path);

    static bool enabled();
    static void setEnabled(bool enabled);
    // Empty when not enabled.
    static Remembered load();
    // Everything but the language.
    static void save(const Remembered& remembered);
    // The jobs alone: a run keeps its place as it goes.
    static void saveJobs(const QList<Job>& jobs);
    static void saveLanguage(OperatorLanguage::Language language);
    static void saveBus(const Bus& bus);
};
