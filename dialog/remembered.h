#pragma once

#include "language.h"

#include <QByteArray>
#include <QString>
#include <optional>

// What the dialog keeps between sessions, in Qt's settings (an INI file under the user's
// config folder on Linux, the registry on Windows). Blade Enter is never kept: each session
// asks for it anew. Nothing is read or written unless enabled, so tests and --no-settings
// leave the user's settings alone.
struct Remembered {
    QString fileName;
    QString comPort;
    QString size;
    std::optional<OperatorLanguage::Language> language;
    QByteArray geometry; // QWidget::saveGeometry()
    bool logShown = false;

    // Where a run of a job should go on, kept with what identifies the job: a file that has
    // changed since drops it.
    struct Resume {
        QString path;      // absolute
        QString size;      // the size field the run had
        qint64 length = 0; // bytes
        qint64 modified = 0; // ms since the epoch
        qint64 startAt = 0;
        bool sentBefore = false;
        bool operator==(const Resume&) const = default;
    };
    std::optional<Resume> resume;

    // The identity of the job at path (as the field has it) for the size field's text, as it
    // is on disk now; nothing when the file is not there.
    static std::optional<Resume> jobNow(const QString& path, const QString& size);
    // The resume point for path and size, when it was kept for that job as it is now.
    std::optional<Resume> resumeFor(const QString& path, const QString& size) const;

    static bool enabled();
    static void setEnabled(bool enabled);
    // Empty when not enabled.
    static Remembered load();
    static void save(const Remembered& remembered);
};
