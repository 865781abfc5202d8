#pragma once

#include "frame.h"
#include "jobreader.h"
#include "size.h"

#include <QtEndian>

// A job's coordinates as the cutter receives them: each record's coordinates scaled by the
// size and taken in pairs as points (x, y) in file order. A two-value record gives one point,
// a four-value record two, a skipped code none.
//
// Walks the job with the check the cut run makes, calling point(record, code, x, y) for every
// point (records numbered from 1). point returns false to end the walk there.
template <typename Point> JobCheck walkPoints(JobReader& reader, float size, Point&& point)
{
    const double scale = scaleFactor(size);
    auto walk = [&](auto scaled) {
        return walkJob(reader, [&](qint64 record, const uchar* p) KERFLINE_HOT_LAMBDA {
            const quint8 code = p[0];
            const int bytes = kRecordSize[code]; // the table, not a switch: a job is long
            if (bytes == 4)
                return true;
            if (!point(record, code, scaled(qFromLittleEndian<qint32>(p + 4)),
                       scaled(qFromLittleEndian<qint32>(p + 8))))
                return false;
            return bytes == 12 || point(record, code, scaled(qFromLittleEndian<qint32>(p + 12)),
                                        scaled(qFromLittleEndian<qint32>(p + 16)));
        });
    };
    // With the sizes the fields accept, s is at most 1 and no product leaves 32 bits: the
    // conversion alone truncates toward zero, as scaleCoordinate does.
    if (scale > 0.0 && scale <= 1.0)
        return walk([scale](qint32 v) KERFLINE_HOT_LAMBDA {
            return static_cast<qint32>(static_cast<double>(v) * scale);
        });
    return walk([scale](qint32 v) KERFLINE_HOT_LAMBDA { return scaleCoordinate(v, scale); });
}
