#include "picturepainter.h"

#include "frame.h"
#include "messages.h"
#include "outcome.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
const QColor kBackground(0xFF, 0xFF, 0xFF);
const QColor kTwoValue(0x1F, 0x77, 0xB4);
const QColor kFourValue(0xE0, 0x6C, 0x00);
const QColor kNotSent(0xC0, 0xC0, 0xC0);
const QColor kDone(0x2C, 0xA0, 0x2C);
const QColor kUnfinished(0xE3, 0x77, 0xC2); // sent, and the cutter never said done
const QColor kInFlight(0xD6, 0x27, 0x28);
const QColor kBlade(0x94, 0x3E, 0xBD);
const QColor kAxis(0xE4, 0xE4, 0xE4);
const QColor kText(0x30, 0x30, 0x30);

// How much of each cell a pixel's footprint [l, r) (in cells) covers, for the cells of
// [0, n) it reaches: the first cell and a weight for each from there.
struct Span {
    int first = 0;
    std::vector<float> weights;
};
Span spanOf(double l, double r, int n)
{
    Span s;
    const int a = static_cast<int>(std::max(0.0, std::floor(l)));
    const int b = static_cast<int>(std::min(double(n), std::ceil(r)));
    s.first = a;
    for (int i = a; i < b; ++i)
        s.weights.push_back(static_cast<float>(std::min(r, i + 1.0) - std::max(l, double(i))));
    return s;
}

void drawDiamond(QPainter& p, QPointF at, double r)
{
    QPainterPath d;
    d.moveTo(at.x(), at.y() - r);
    d.lineTo(at.x() + r, at.y());
    d.lineTo(at.x(), at.y() + r);
    d.lineTo(at.x() - r, at.y());
    d.closeSubpath();
    p.fillPath(d, kBlade);
}
} // namespace

void PicturePainter::setPicture(PicturePtr picture)
{
    m_picture = std::move(picture);
    m_sampled = false;
}

void PicturePainter::setView(const PictureView& view)
{
    if (view == m_view)
        return;
    m_view = view;
    m_sampled = false;
}

void PicturePainter::setSize(QSize size)
{
    if (size == m_size)
        return;
    m_size = size;
    m_sampled = false;
}

void PicturePainter::setDevicePixelRatio(qreal ratio)
{
    ratio = std::max<qreal>(ratio, 1.0);
    if (ratio == m_dpr)
        return;
    m_dpr = ratio;
    m_sampled = false;
}

QSize PicturePainter::deviceArea() const
{
    const QSize a = area().size();
    return {qRound(a.width() * m_dpr), qRound(a.height() * m_dpr)};
}

void PicturePainter::sample()
{
    // One sample for each device pixel, so the path is as sharp as the screen: the latest
    // record among the cells the pixel covers, and how much of the pixel the path covers,
    // weighed by area so that cells that do not line up with the pixels draw no staircase.
    const QSize a = deviceArea();
    const size_t pixels = static_cast<size_t>(std::max(0, a.width() * a.height()));
    m_samples.assign(pixels, 0);
    m_alpha.assign(pixels, 0);
    m_sampled = true;
    if (!m_picture || !m_picture->drawable() || m_view.isNull() || a.isEmpty())
        return;
    const PathRaster& raster = m_picture->raster;
    const double cell = std::ldexp(1.0, raster.shift());
    const double upp = m_view.unitsPerPixel * area().width() / std::max(1, a.width());
    const double left = m_view.centerX - a.width() / 2.0 * upp - double(raster.originX());
    const double top = m_view.centerY + a.height() / 2.0 * upp - double(raster.originY());
    // A path one cell wide covers a pixel whole when it runs through its middle: a cell
    // narrower than a pixel covers that much less.
    const double cellPixels = cell / upp;
    const double footprint = (upp / cell) * (upp / cell);
    const double gain = 1.0 / (footprint * std::min(cellPixels, 1.0));

    std::vector<Span> columns(static_cast<size_t>(a.width()));
    for (int px = 0; px < a.width(); ++px)
        columns[px] = spanOf((left + px * upp) / cell, (left + (px + 1) * upp) / cell, raster.width());
    std::vector<float> covered(static_cast<size_t>(a.width()));
    for (int py = 0; py < a.height(); ++py) {
        const Span row = spanOf((top - (py + 1) * upp) / cell, (top - py * upp) / cell, raster.height());
        if (row.weights.empty())
            continue;
        quint32* out = m_samples.data() + static_cast<size_t>(py) * a.width();
        std::fill(covered.begin(), covered.end(), 0.0f);
        for (size_t j = 0; j < row.weights.size(); ++j) {
            const int cy = row.first + static_cast<int>(j);
            const float wy = row.weights[j];
            for (int px = 0; px < a.width(); ++px) {
                const Span& column = columns[px];
                quint32 m = out[px];
                float c = covered[px];
                for (size_t i = 0; i < column.weights.size(); ++i) {
                    const quint32 v = raster.at(column.first + static_cast<int>(i), cy);
                    if (v) {
                        m = std::max(m, v);
                        c += wy * column.weights[i];
                    }
                }
                out[px] = m;
                covered[px] = c;
            }
        }
        quint8* alpha = m_alpha.data() + static_cast<size_t>(py) * a.width();
        for (int px = 0; px < a.width(); ++px)
            alpha[px] = static_cast<quint8>(std::lround(std::min(1.0, covered[px] * gain) * 255));
    }
}

namespace {
// The colour of a record's path, by its cell value: its class, or where a run stands.
class Shade {
public:
    Shade(const PictureState& state, qint64 from) : m_state(state), m_from(from) {}
    QRgb operator()(quint32 v) const
    {
        const qint64 record = v >> 1;
        return record < m_from                ? m_notSent
               : record >= m_state.doneBefore ? ((v & 1) ? m_four : m_two)
               : m_someUnfinished && holdsRecord(m_state.unfinished, record) ? m_unfinished
                                                                            : m_done;
    }

private:
    const PictureState& m_state;
    qint64 m_from;
    bool m_someUnfinished = !m_state.unfinished.empty();
    QRgb m_two = kTwoValue.rgb(), m_four = kFourValue.rgb(), m_notSent = kNotSent.rgb(),
         m_done = kDone.rgb(), m_unfinished = kUnfinished.rgb();
};
} // namespace

void PicturePainter::colour(QImage& image, const PictureState& state) const
{
    const QSize a = deviceArea();
    const Shade shade(state, m_picture->request.fromRecord);
    // The path over what is beneath it (the axes, the white), as much as it covers each pixel.
    auto blend = [](QRgb under, QRgb over, int alpha) {
        auto mix = [&](int u, int o) { return (o * alpha + u * (255 - alpha) + 127) / 255; };
        return qRgb(mix(qRed(under), qRed(over)), mix(qGreen(under), qGreen(over)),
                    mix(qBlue(under), qBlue(over)));
    };
    for (int py = 0; py < a.height(); ++py) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(py));
        const size_t row = static_cast<size_t>(py) * a.width();
        const quint32* in = m_samples.data() + row;
        const quint8* alpha = m_alpha.data() + row;
        for (int px = 0; px < a.width(); ++px) {
            const quint32 v = in[px];
            if (!v)
                continue;
            line[px] = alpha[px] == 255 ? shade(v) : blend(line[px], shade(v), alpha[px]);
        }
    }
}

bool PicturePainter::drawsLines() const
{
    // Lines where the grid's cells would show as blocks: zoomed in past them.
    return m_picture && !m_picture->kept.empty() &&
           std::ldexp(1.0, m_picture->raster.shift()) > m_view.unitsPerPixel / m_dpr;
}

void PicturePainter::drawLines(QPainter& p, const PictureState& state) const
{
    const QSize a = area().size();
    const Shade shade(state, m_picture->request.fromRecord);
    const std::vector<KeptPoint>& points = m_picture->kept;
    // A point of the grid's convention stands for the unit square it starts: its centre.
    auto at = [&](const KeptPoint& k) { return m_view.toPixel({k.x + 0.5, k.y + 0.5}, a); };
    const QRectF seen = QRectF(QPointF(), a).adjusted(-2, -2, 2, 2);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(QRect(QPoint(), a));
    if (points.size() == 1) {
        p.setPen(QPen(QColor(shade(points[0].value)), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawPoint(at(points[0]));
    }
    // Runs of segments of one colour go out as one polyline; those wholly off one side of
    // the area are left out.
    QPolygonF run;
    QRgb runColour = 0;
    auto flush = [&] {
        if (run.size() > 1) {
            p.setPen(QPen(QColor(runColour), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(run);
        }
        run.clear();
    };
    QPointF from = points.empty() ? QPointF() : at(points[0]);
    for (size_t i = 1; i < points.size(); ++i) {
        const QPointF to = at(points[i]);
        const QRgb c = shade(points[i].value);
        const bool off = (from.x() < seen.left() && to.x() < seen.left()) ||
                         (from.x() > seen.right() && to.x() > seen.right()) ||
                         (from.y() < seen.top() && to.y() < seen.top()) ||
                         (from.y() > seen.bottom() && to.y() > seen.bottom());
        if (off || c != runColour)
            flush();
        if (!off) {
            if (run.isEmpty())
                run << from;
            run << to;
            runColour = c;
        }
        from = to;
    }
    flush();
    p.restore();
}

QImage PicturePainter::paint(const PictureState& state)
{
    const QSize logical = m_size.expandedTo({1, 1});
    QImage image(qRound(logical.width() * m_dpr), qRound(logical.height() * m_dpr),
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(m_dpr); // painted in logical pixels, sampled in the device's
    image.fill(kBackground);
    const QRect a = area();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QString problem = m_picture ? m_picture->problem() : QString();
    if (!m_picture || !problem.isEmpty()) {
        if (!problem.isEmpty()) {
            p.setPen(kText);
            p.drawText(QRect(QPoint(), logical).adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                       problem);
            image.setText(QString::fromLatin1(kMessageTextKey), problem);
        }
        return image;
    }
    if (!m_sampled && !drawsLines())
        sample();

    // The axes through the origin, behind the path.
    const QPointF origin = m_view.toPixel({0, 0}, a.size());
    p.setPen(QPen(kAxis, 1));
    if (origin.x() >= 0 && origin.x() < a.width())
        p.drawLine(QPointF(origin.x() + 0.5, 0), QPointF(origin.x() + 0.5, a.height()));
    if (origin.y() >= 0 && origin.y() < a.height())
        p.drawLine(QPointF(0, origin.y() + 0.5), QPointF(a.width(), origin.y() + 0.5));
    if (drawsLines()) {
        drawLines(p, state);
    } else {
        p.end();
        colour(image, state);
        p.begin(&image);
        p.setRenderHint(QPainter::Antialiasing);
    }
    p.setClipRect(a);
    if (m_picture->bladeRecord && state.bladeEnter)
        drawDiamond(p, m_view.toPixel(m_picture->bladePoint, a.size()) + QPointF(0.5, 0.5), 5);
    p.setPen(QPen(kInFlight, 2));
    if (state.inFlight)
        p.drawEllipse(m_view.toPixel(*state.inFlight, a.size()) + QPointF(0.5, 0.5), 6, 6);
    p.setClipping(false);
    drawLegend(p, state);

    const PictureView& v = m_view;
    image.setText(QString::fromLatin1(kViewTextKey),
                  QStringLiteral("%1 %2 %3 %4 %5")
                      .arg(v.centerX, 0, 'g', 17)
                      .arg(v.centerY, 0, 'g', 17)
                      .arg(v.unitsPerPixel, 0, 'g', 17)
                      .arg(a.width())
                      .arg(a.height()));
    return image;
}

namespace {
enum class Mark { None, Line, Diamond, Ring };
struct LegendItem {
    Mark mark;
    QColor colour;
    QString text;
    QPoint at; // where it goes in the strip
};

// The legend's items, laid out in lines across width; returns how many lines they take.
int layOutLegend(std::vector<LegendItem>& items, const QFontMetrics& fm, int width)
{
    int x = 6, lines = 1;
    for (LegendItem& item : items) {
        const int w = (item.mark == Mark::None ? 0 : 18) + fm.horizontalAdvance(item.text) + 12;
        if (x > 6 && x + w > width) {
            x = 6;
            ++lines;
        }
        item.at = QPoint(x, (lines - 1) * fm.height());
        x += w;
    }
    return lines;
}

std::vector<LegendItem> legendItems(const JobPicture* pic, const PictureState& state)
{
    std::vector<LegendItem> items;
    if (!pic)
        return items;
    items = {
        {Mark::None, {}, OperatorText::tr("The path of the coordinates in file order, size %1:")
                             .arg(static_cast<double>(pic->request.size)), {}},
        {Mark::Line, kTwoValue, OperatorText::tr("two values"), {}},
        {Mark::Line, kFourValue, OperatorText::tr("four values"), {}},
    };
    if (pic->request.fromRecord > 1)
        items.push_back({Mark::Line, kNotSent,
                         OperatorText::tr("before record %1: not sent").arg(pic->request.fromRecord),
                         {}});
    if (pic->bladeRecord && state.bladeEnter)
        items.push_back({Mark::Diamond, kBlade,
                         OperatorText::tr("record %1: code 15 with Blade Enter").arg(pic->bladeRecord),
                         {}});
    // A run's colours only where a run of this job is drawn.
    if (state.doneBefore > 0) {
        items.push_back({Mark::Line, kDone, OperatorText::tr("done"), {}});
        if (!state.unfinished.empty())
            items.push_back({Mark::Line, kUnfinished, OperatorText::tr("sent, not finished"), {}});
        items.push_back({Mark::Ring, kInFlight, OperatorText::tr("in flight"), {}});
    }
    return items;
}
} // namespace

QRect PicturePainter::areaFor(QSize size)
{
    // Room for the longest legend there can be, so the area never depends on the job.
    JobPicture longest;
    longest.request.size = 11.5f;
    longest.request.fromRecord = longest.bladeRecord = 2147483647;
    PictureState longestState;
    longestState.doneBefore = 1;
    longestState.bladeEnter = true;
    longestState.unfinished = {{1, 1}};
    std::vector<LegendItem> items = legendItems(&longest, longestState);
    const QFontMetrics fm(QGuiApplication::font());
    const int legend = layOutLegend(items, fm, size.width()) * fm.height() + 8;
    return {0, 0, size.width(), std::max(0, size.height() - legend)};
}

void PicturePainter::drawLegend(QPainter& p, const PictureState& state) const
{
    const QRect strip(0, area().bottom() + 1, m_size.width(), m_size.height() - area().height());
    p.fillRect(strip, QColor(0xF4, 0xF4, 0xF4));
    p.setPen(QPen(QColor(0xD0, 0xD0, 0xD0), 1));
    // Half a pixel down: a crisp line, not one smeared over the picture.
    p.drawLine(QPointF(strip.left(), strip.top() + 0.5), QPointF(strip.right() + 1, strip.top() + 0.5));

    std::vector<LegendItem> items = legendItems(m_picture.get(), state);
    const QFontMetrics fm(p.font());
    layOutLegend(items, fm, strip.width());
    for (const LegendItem& item : items) {
        const int x = item.at.x(), y = strip.top() + 4 + item.at.y();
        const double mid = y + fm.height() / 2.0;
        int markWidth = 18;
        switch (item.mark) {
        case Mark::None:
            markWidth = 0;
            break;
        case Mark::Line:
            p.setPen(QPen(item.colour, 2));
            p.drawLine(QPointF(x, mid), QPointF(x + 13, mid));
            break;
        case Mark::Diamond:
            drawDiamond(p, {x + 6.0, mid}, 5);
            break;
        case Mark::Ring:
            p.setPen(QPen(item.colour, 2));
            p.drawEllipse(QPointF(x + 6.0, mid), 5, 5);
            break;
        }
        p.setPen(kText);
        p.drawText(QPoint(x + markWidth, y + fm.ascent()), item.text);
    }
}

QImage paintWholeJob(const PicturePtr& picture, QSize size, const PictureState& state)
{
    PicturePainter painter;
    painter.setPicture(picture);
    painter.setSize(size);
    if (picture && picture->drawable())
        painter.setView(picture->fit(painter.area().size()));
    return painter.paint(state);
}

PictureState runPictureState(const RunState& run, bool bladeEnter)
{
    PictureState state;
    state.bladeEnter = bladeEnter;
    if (!run.begun || !run.isCut)
        return state;
    const RunCounts& c = run.counts;
    state.unfinished = run.unfinished;
    // Done: every record read but the one in flight. Once the run has ended, the record
    // that was in flight is among the unfinished.
    state.doneBefore = std::max<qint64>(c.inFlight ? c.inFlight : c.firstRecord + c.read, 1);
    DecodedFrame frame;
    if (c.inFlight && run.frameRecord == c.inFlight && decodeFrame(run.frame, &frame) && frame.count >= 2)
        state.inFlight = QPointF(frame.coords[frame.count - 2], frame.coords[frame.count - 1]);
    return state;
}
