/*
 * Ties a station to a lock file named after its port, so that two windows cannot drive it
 * together. take() swaps the held lock for another port's, and heldElsewhere() tests a port by
 * locking it for a moment.
 */
#include "stationlock.h"

#include "portname.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

namespace {
QString lockPath(const QString& port)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/kerfline/stations");
    QDir().mkpath(folder);
    // Hashed, so that a port name with slashes still makes a plain file name.
    const QByteArray key = QCryptographicHash::hash(portKey(port).toUtf8(), QCryptographicHash::Sha1).toHex();
    return folder + QLatin1Char('/') + QString::fromLatin1(key.left(16)) + QStringLiteral(".lock");
}

std::unique_ptr<QLockFile> tryLock(const QString& port)
{
    auto lock = std::make_unique<QLockFile>(lockPath(port));
    // Held for as long as the window drives the cutter: stale only when its process is gone.
    lock->setStaleLockTime(0);
    return lock->tryLock(0) ? std::move(lock) : nullptr;
}
} // namespace

StationLock::StationLock() = default;
StationLock::~StationLock() = default;

bool StationLock::take(const QString& port)
{
    // Kept as it is: a second lock on the same file would fail against our own.
    if (m_lock && portKey(port) == portKey(m_port))
        return true;
    release();
    m_lock = tryLock(port);
    m_port = port;
    return m_lock != nullptr;
}

void StationLock::release()
{
    m_lock.reset();
    m_port.clear();
}

bool StationLock::heldElsewhere(const QString& port)
{
    return tryLock(port) == nullptr;
}
