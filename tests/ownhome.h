#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

// What a program under test keeps for its user (settings, data, caches) goes to a folder of
// the test's own, removed at the end: a test never writes into the real home, even when the
// guard it tests is broken. Made before the application object.
class OwnHome {
public:
    OwnHome()
    {
        for (const char* place : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qputenv(place, QFile::encodeName(m_folder.filePath(QString::fromLatin1(place))));
    }

private:
    QTemporaryDir m_folder;
};
