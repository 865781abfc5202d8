#pragma once

#include <QString>
#include <memory>

class QLockFile;

// The station a window drives, held while it does so that another window knows: a lock file
// for each port (portKey()) in the user's data folder. A window that ends, however it ends,
// lets go of it: a lock whose process is gone counts for nothing.
class StationLock {
public:
    StationLock();
    ~StationLock();
    StationLock(const StationLock&) = delete;
    StationLock& operator=(const StationLock&) = delete;

    // Holds the port's station from now on, letting go of the one before; false when another
    // window holds it (this one then holds none).
    bool take(const QString& port);
    void release();
    // Whether another window holds the port's station now.
    static bool heldElsewhere(const QString& port);

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_port;
};
