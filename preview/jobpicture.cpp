#include "jobpicture.h"
#include "messages.h"

#include "canceltoken.h"
#include "failure.h"
#include "jobgeometry.h"

#include <algorithm>
#include <cmath>

QPointF PictureView::toUnits(QPointF pixel, QSize area) const
{
    return {centerX + (pixel.x() - area.width() / 2.0) * unitsPerPixel,
            centerY - (pixel.y() - area.height() / 2.0) * unitsPerPixel};
}

QPointF PictureView::toPixel(QPointF units, QSize area) const
{
    return {area.width() / 2.0 + (units.x() - centerX) / unitsPerPixel,
            area.height() / 2.0 - (units.y() - centerY) / unitsPerPixel};
}

PictureView PictureView::zoomedAt(QPointF pixel, QSize area, double factor) const
{
    const QPointF fixedPoint = toUnits(pixel, area);
    PictureView v = *this;
    // Between a sixteenth of a unit and the whole 32-bit range in a pixel.
    v.unitsPerPixel = std::clamp(unitsPerPixel / factor, 1.0 / 16, 4294967296.0);
    const QPointF moved = v.toUnits(pixel, area);
    v.centerX += fixedPoint.x() - moved.x();
    v.centerY += fixedPoint.y() - moved.y();
    return v;
}

QString JobPicture::problem() const
{
    const QString& path = request.path;
    // No such file yet (the first start's "1.bin", say): what to do, not an error.
    if (missing)
        return OperatorText::tr("There is no job file %1 here. Type the name of one, choose one "
                                "with \"...\", or drop one on the window.").arg(path);
    if (!openError.isEmpty())
        return OperatorText::tr("%1.").arg(Failure{ErrorKind::CannotOpenJob, path, openError}.describe());
    switch (check.verdict) {
    case JobCheck::Verdict::Empty:
        return OperatorText::tr("An empty job: nothing to send.");
    case JobCheck::Verdict::CountInvalid:
        return OperatorText::tr("%1.").arg(
            Failure{ErrorKind::JobCountInvalid, path, {}, check.count}.describe());
    case JobCheck::Verdict::Incomplete:
        return OperatorText::tr("%1.").arg(
            Failure{ErrorKind::JobIncomplete, path, {}, check.count, check.completeRecords}
                .describe());
    case JobCheck::Verdict::Complete:
        break;
    }
    if (points == 0)
        return OperatorText::tr("No record of this job has coordinates: nothing to send.");
    return {};
}

PictureView JobPicture::fit(QSize area) const
{
    PictureView v;
    v.centerX = (static_cast<double>(minX) + static_cast<double>(maxX)) / 2.0;
    v.centerY = (static_cast<double>(minY) + static_cast<double>(maxY)) / 2.0;
    // A tenth of the area is margin; a single point gets a few units around it.
    const double w = std::max(1, area.width()) * 0.9, h = std::max(1, area.height()) * 0.9;
    const double spanX = std::max<double>(maxX - minX, 8.0);
    const double spanY = std::max<double>(maxY - minY, 8.0);
    v.unitsPerPixel = std::max(spanX / w, spanY / h);
    return v;
}

namespace {
// The finest grid whose cells are no wider than a pixel of the view, covering the area.
PathRaster gridFor(const PictureView& view, QSize area)
{
    int shift = 0;
    while (shift < 40 && std::ldexp(1.0, shift + 1) <= view.unitsPerPixel)
        ++shift;
    const double cell = std::ldexp(1.0, shift);
    const QPointF topLeft = view.toUnits({0, 0}, area);
    const QPointF bottomRight = view.toUnits({double(area.width()), double(area.height())}, area);
    const auto x0 = static_cast<qint64>(std::floor(topLeft.x() / cell)) << shift;
    const auto y0 = static_cast<qint64>(std::floor(bottomRight.y() / cell)) << shift;
    const int w = static_cast<int>(std::ceil((bottomRight.x() - double(x0)) / cell)) + 1;
    const int h = static_cast<int>(std::ceil((topLeft.y() - double(y0)) / cell)) + 1;
    return PathRaster::fixed(x0, y0, shift, std::max(w, 1), std::max(h, 1));
}
} // namespace

namespace {
// One walk: the check, the points' count and bounds, the Blade Enter record, and the path
// drawn into raster. False when cancelled.
bool walk(JobPicture& p, JobReader& reader, PathRaster& raster, const CancelToken* cancel,
          BuildProgress* progress, bool keepPoints)
{
    // A small job keeps its points too, to be drawn as lines when zoomed in past its grid.
    std::vector<KeptPoint>& kept = p.kept;
    kept.clear();
    // Most points of a long job fall in the cell of the point before: they only take that
    // cell, here, and the raster draws a line (and keeps the bounds) when a point leaves it.
    PathRaster::Cell cell{0, 0, 0, 0, nullptr}; // none yet: the first point draws
    quint64 side = 0;
    bool cancelled = false;
    const qint64 from = p.request.fromRecord;
    qint64 points = 0, blade = 0, twoValue = 0, fourValuePoints = 0;
    QPointF bladePoint;
    // A cancel is looked for, and progress told, whenever a point leaves its cell, and now
    // and then.
    auto goOn = [&](qint64 record) {
        if ((cancelled = cancel && cancel->requested()))
            return false;
        if (progress)
            progress->records.store(record, std::memory_order_relaxed);
        return true;
    };
    auto point = [&](qint64 record, quint8 code, qint32 x, qint32 y) KERFLINE_HOT_LAMBDA {
        const bool fourValue = kRecordSize[code] == 20;
        if (record >= from) {
            if (!blade && code == 1) {
                blade = record;
                bladePoint = QPointF(x, y);
            }
            ++(fourValue ? fourValuePoints : twoValue);
        }
        ++points;
        const quint32 value = PathRaster::cellValue(record, fourValue);
        if (keepPoints) {
            if (kept.size() < kKeptPoints) {
                kept.push_back({x, y, value});
            } else {
                keepPoints = false;
                std::vector<KeptPoint>().swap(kept);
            }
        }
        if (static_cast<quint64>(x - cell.x0) < side && static_cast<quint64>(y - cell.y0) < side) {
            *cell.slot = value;
            return (record & 0xFFFF) != 0 || goOn(record);
        }
        raster.lineTo(x, y, value);
        cell = raster.lastCell();
        side = static_cast<quint64>(cell.x1 - cell.x0);
        return goOn(record);
    };
    p.check = walkPoints(reader, p.request.size, point);
    p.points = points;
    p.bladeRecord = blade;
    p.bladePoint = bladePoint;
    p.twoValueFrames = twoValue;
    p.fourValueFrames = fourValuePoints / 2;
    // Points that stayed in a cell are not in the raster's bounds: widen them to whole cells.
    const qint64 cellSide = qint64(1) << raster.shift();
    auto cellStart = [&](qint64 v, qint64 origin) {
        return origin + (((v - origin) >> raster.shift()) << raster.shift());
    };
    p.minX = cellStart(raster.minX(), raster.originX());
    p.maxX = cellStart(raster.maxX(), raster.originX()) + cellSide - 1;
    p.minY = cellStart(raster.minY(), raster.originY());
    p.maxY = cellStart(raster.maxY(), raster.originY()) + cellSide - 1;
    return !cancelled;
}
} // namespace

PicturePtr buildPicture(const PictureRequest& request, const CancelToken* cancel,
                        BuildProgress* progress)
{
    auto picture = std::make_shared<JobPicture>();
    picture->request = request;
    JobReader reader;
    if (!reader.open(request.path, &picture->openError)) {
        picture->missing = reader.missing();
        return picture;
    }
    if (progress) {
        qint32 count = 0;
        progress->records = 0;
        progress->count = reader.readHeader(&count) ? count : 0;
    }

    // Cells as fine as the device's pixels: the ratio more of them, each that much smaller.
    const qreal dpr = std::max<qreal>(request.devicePixelRatio, 1.0);
    auto deviceGrid = [dpr](PictureView view, QSize area) {
        view.unitsPerPixel /= dpr;
        return gridFor(view, QSize(qRound(area.width() * dpr), qRound(area.height() * dpr)));
    };
    const bool whole = request.view.isNull() || request.area.isEmpty();
    PathRaster raster = whole ? PathRaster::growing(kGrowingSide) : deviceGrid(request.view, request.area);
    if (!walk(*picture, reader, raster, cancel, progress, true))
        return nullptr;
    if (!picture->drawable())
        return picture;
    // A whole job in cells coarser than the pixels that show it: once more, as fine as those.
    if (whole && !request.area.isEmpty()) {
        const PictureView fit = picture->fit(request.area);
        if (std::ldexp(1.0, raster.shift()) > fit.unitsPerPixel / dpr) {
            raster = deviceGrid(fit, request.area);
            std::vector<KeptPoint> kept = std::move(picture->kept);
            if (!walk(*picture, reader, raster, cancel, nullptr, false))
                return nullptr;
            picture->kept = std::move(kept);
        }
    }
    picture->raster = std::move(raster);
    return picture;
}
