#pragma once

#include "jobreader.h"
#include "pathraster.h"

#include <QMetaType>
#include <QPointF>
#include <QSize>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

class CancelToken;

// Where a picture looks: the point of the job (in scaled units) at the middle of the drawing
// area, and how many units one pixel spans. y grows upward.
struct PictureView {
    double centerX = 0;
    double centerY = 0;
    double unitsPerPixel = 0; // 0: no view yet

    bool isNull() const { return !(unitsPerPixel > 0); }
    QPointF toUnits(QPointF pixel, QSize area) const;
    QPointF toPixel(QPointF units, QSize area) const;
    // Zoomed by factor (above 1: closer) about the pixel, which keeps its place.
    PictureView zoomedAt(QPointF pixel, QSize area, double factor) const;
    bool operator==(const PictureView&) const = default;
};

struct PictureRequest {
    QString path;
    float size = 1.0f;
    qint64 fromRecord = 1; // the run would start here: the Blade Enter record is at or after it
    // Null: the whole job, in a grid that grows to hold it, and walked once more in a finer
    // grid when that one is coarser than the pixels of area. Otherwise a grid fine enough for
    // this view at area pixels, with the path outside it clipped.
    PictureView view;
    QSize area;
    qreal devicePixelRatio = 1.0; // device pixels to each pixel of area
};

// A point of the path, in scaled units, with the cell value of its record (see PathRaster).
struct KeptPoint {
    qint32 x;
    qint32 y;
    quint32 value;
};
// Jobs of at most this many points keep them all.
inline constexpr size_t kKeptPoints = 100000;

// One walk over a job: its check, its path in a grid, and what the legend tells.
struct JobPicture {
    PictureRequest request;
    QString openError; // the system's message when the file could not be opened
    bool missing = false; // and that was because there is no such file
    JobCheck check;
    PathRaster raster;
    qint64 points = 0;
    // Bounds of every point, to within a cell of the raster (exact at one unit a cell).
    qint64 minX = 0, maxX = 0, minY = 0, maxY = 0;
    std::vector<KeptPoint> kept; // every point in file order, for a small job; else empty
    qint64 bladeRecord = 0; // the first code-1 record from fromRecord on, 0 when none
    // The frames a run from fromRecord sends, by their payload.
    qint64 twoValueFrames = 0;
    qint64 fourValueFrames = 0;
    QPointF bladePoint;

    // A path to draw: the file opened, its check passed, and it has points.
    bool drawable() const { return openError.isEmpty() && check.ok() && points > 0; }
    // What is shown in place of a picture; empty when drawable().
    QString problem() const;
    // The whole job in area pixels, with a margin.
    PictureView fit(QSize area) const;
};
using PicturePtr = std::shared_ptr<const JobPicture>;
Q_DECLARE_METATYPE(PicturePtr)

// How far a build has got, for a caller on another thread: the records walked of the count
// in the job's header.
struct BuildProgress {
    std::atomic<qint64> records{0};
    std::atomic<qint64> count{0};
};

// Walks the job once (twice when the first grid proves too coarse; progress tells the first
// walk). Null when cancel was requested before the walk ended.
PicturePtr buildPicture(const PictureRequest& request, const CancelToken* cancel = nullptr,
                        BuildProgress* progress = nullptr);

// Side of the growing grid: a whole job is drawn with at least half as many cells across.
inline constexpr int kGrowingSide = 2048;
