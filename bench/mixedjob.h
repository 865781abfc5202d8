#pragma once

#include <QFile>
#include <QString>
#include <QtEndian>

// A job of records with coordinates only, two in three of two values, one of four.
inline QString writeMixedJob(const QString& path, int records)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    auto put = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        f.write(b, 4);
    };
    put(static_cast<quint32>(records));
    for (int i = 0; i < records; ++i) {
        put(i % 3 ? 1 : 2);
        for (int k = 0; k < (i % 3 ? 2 : 4); ++k)
            put(static_cast<quint32>(i * 7 + k));
    }
    return path;
}
