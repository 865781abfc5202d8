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

// The least a run of that job can take on a line paced at 9600 baud (0.96 bytes a ms) with
// silent tones: each frame, then its two 8-byte replies, back to back.
inline double pacedFloorMs(int records)
{
    double ms = 0;
    for (int i = 0; i < records; ++i)
        ms += ((i % 3 ? 15 : 23) + 16) / 0.96;
    return ms;
}
