/*
 * Hashes the first checkedBytes of a file, at most 1 MiB at a time, and adds its size and
 * modification time.
 */
#include "jobidentity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

JobIdentity identifyJob(const QString& path, qint64 checkedBytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash sha(QCryptographicHash::Sha256);
    qint64 left = checkedBytes;
    QByteArray chunk;
    while (left > 0) {
        chunk = f.read(std::min<qint64>(left, 1 << 20));
        // A file that ends early has no identity, rather than one over fewer bytes.
        if (chunk.isEmpty())
            return {};
        sha.addData(chunk);
        left -= chunk.size();
    }
    const QFileInfo info(path);
    return {sha.result().toHex(), checkedBytes, info.size(), info.lastModified().toMSecsSinceEpoch()};
}
