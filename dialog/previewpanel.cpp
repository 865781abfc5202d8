/*
 * Shows a job as a picture with the state of its run drawn over it, and lets the operator zoom and
 * pan. A change of job, start, view or size starts a short pause, after which build() sends a
 * request to the builder; its answer comes to onBuilt(), which hands the picture to the painter.
 * paintEvent() keeps the painted result in m_image and paints it anew only when m_stale is set or
 * the size no longer fits. m_whole is the picture of the entire job, shown as a stand-by while a
 * sharper one of the zoomed view is built; m_fitting tells that the view follows the whole job.
 */
#include "previewpanel.h"
#include "messages.h"

#include "previewbuilder.h"
#include "size.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace {
// Each further change starts this pause again, so a burst of them, such as a drag, ends in one
// build.
constexpr int kBuildPauseMs = 250;
// At most about 30 redraws a second for changes of the run's state.
constexpr int kFrameMs = 33;
} // namespace

PreviewPanel::PreviewPanel(QWidget* parent) : QWidget(parent), m_builder(new PreviewBuilder(this))
{
    // Small enough to share its column with the log on a small screen.
    setMinimumSize(240, 100);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and the coordinates under the
    // mouse would not follow.
    setMouseTracking(true);
    setCursor(Qt::OpenHandCursor);
    showTip();
    m_buildSoon.setSingleShot(true);
    m_buildSoon.setInterval(kBuildPauseMs);
    connect(&m_buildSoon, &QTimer::timeout, this, &PreviewPanel::build);
    m_redrawSoon.setSingleShot(true);
    m_redrawSoon.setInterval(kFrameMs);
    connect(&m_redrawSoon, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(m_builder, &PreviewBuilder::built, this, &PreviewPanel::onBuilt);
    // How far the reading has got, a few times a second until the picture comes.
    m_readingTick.setInterval(200);
    // The tick stops itself once there is a picture or a problem to show; setJob() starts it again
    // for a new job.
    connect(&m_readingTick, &QTimer::timeout, this, [this] {
        if (m_painter.picture() || !m_problem.isEmpty())
            m_readingTick.stop();
        update();
    });
}

PreviewPanel::~PreviewPanel() = default;

// Called again with the same values, this does no work beyond noting the start, so callers need
// not compare first.
void PreviewPanel::setJob(const QString& path, float size, qint64 fromRecord)
{
    // Worked out before m_problem is cleared: a job whose problem is on show does not count as the
    // same, so giving it again can lead to a new build.
    const bool same = m_haveJob && m_problem.isEmpty() && path == m_job.path &&
                      size == m_job.size && fromRecord == m_job.fromRecord;
    m_problem.clear();
    // Noted before the early returns, as beginRun() takes its start from here. If a run is on show
    // and the start changes to 501, m_job keeps its old start and only the next run gets 501.
    m_nextFrom = fromRecord;
    if (same)
        return;
    // A picture and a run drawn belong to their job: another job or size drops them, and
    // the panel says it is reading until the new picture comes. A new start keeps them.
    const bool newJob = !m_haveJob || path != m_job.path || size != m_job.size;
    if (newJob) {
        // The blade setting comes from setBladeEnter() and does not belong to the job, so it
        // survives the reset.
        const bool blade = m_state.bladeEnter;
        m_state = {};
        m_state.bladeEnter = blade;
        m_painter.setPicture(nullptr);
        m_builder->abandon();
        m_whole.reset();
        m_view = {};
        m_stale = true;
        m_readingTick.start();
        update();
    }
    // A run on show stays as it was drawn, from the start it had, until the next one begins.
    if (!newJob && m_state.doneBefore > 0)
        return;
    m_job.path = path;
    m_job.size = size;
    m_job.fromRecord = fromRecord;
    m_haveJob = true;
    // A new job is first shown whole, whatever the zoom was for the last one.
    if (newJob)
        m_fitting = true;
    m_buildSoon.start();
}

// Clears what the last run drew, except for the blade setting, and takes over the start noted by
// setJob(). A new picture is needed only when the one on show was built for another start.
void PreviewPanel::beginRun()
{
    const bool blade = m_state.bladeEnter;
    m_state = {};
    m_state.bladeEnter = blade;
    m_stale = true;
    m_job.fromRecord = m_nextFrom;
    const PicturePtr& shown = m_painter.picture();
    if (m_haveJob && m_problem.isEmpty() && (!shown || shown->request.fromRecord != m_job.fromRecord))
        m_buildSoon.start();
    update();
}

// The text takes the place of the picture until setJob() clears it. A build already under way may
// still deliver, but paintEvent() puts the problem first.
void PreviewPanel::showProblem(const QString& text)
{
    m_problem = text;
    m_buildSoon.stop();
    m_stale = true;
    update();
}

// Goes through redraw() and not update(), so that frequent reports from a run do not each cost a
// full painting.
void PreviewPanel::setRunState(const PictureState& state)
{
    m_state = state;
    m_stale = true;
    redraw();
}

void PreviewPanel::setBladeEnter(bool on)
{
    if (m_state.bladeEnter == on)
        return;
    m_state.bladeEnter = on;
    m_stale = true;
    redraw();
}

// With a font 16 pixels high, the bottom 20 pixels are kept for that line.
QRect PreviewPanel::imageRect() const
{
    // The last line tells the coordinates under the mouse.
    return rect().adjusted(0, 0, 0, -(fontMetrics().height() + 4));
}

// The part of the widget that views are measured against. Mouse positions must have its top left
// corner subtracted before they are used with a view.
QRect PreviewPanel::drawingArea() const
{
    return PicturePainter::areaFor(imageRect().size()).translated(imageRect().topLeft());
}

void PreviewPanel::build()
{
    if (!m_haveJob || !m_problem.isEmpty())
        return;
    PictureRequest request = m_job;
    request.area = drawingArea().size();
    request.devicePixelRatio = devicePixelRatioF();
    // While fitting, the request carries no view, and onBuilt() takes a null view to mean the
    // whole job.
    if (!m_fitting)
        request.view = m_view;
    m_builder->request(request);
}

void PreviewPanel::onBuilt(PicturePtr picture)
{
    const PictureRequest& r = picture->request;
    if (r.path != m_job.path || r.size != m_job.size || r.fromRecord != m_job.fromRecord)
        return; // the job changed since; its own picture is on the way
    if (r.view.isNull()) {
        // Kept even if the operator has zoomed since the request: zoom() and fitWhole() fall back
        // on it. The view on show is then left alone.
        m_whole = picture;
        if (m_fitting) {
            m_painter.setPicture(picture);
            // Fitted to the area as it is now, which may have changed since the request was made.
            changeView(picture->drawable() ? picture->fit(drawingArea().size()) : PictureView{});
        }
    } else if (!m_fitting && r.view == m_view) {
        m_painter.setPicture(picture); // a sharper picture of the view on show
        m_stale = true;
        update();
    }
    emit pictureShown();
}

// Draws the picture at hand in the new view at once. It does not ask for a sharper one: zoom() and
// the drag start that themselves.
void PreviewPanel::changeView(const PictureView& view)
{
    m_view = view;
    m_stale = true;
    update();
}

// A timer already running is not started again. Otherwise a steady stream of calls closer together
// than 33 ms would put the redraw off for as long as it lasted.
void PreviewPanel::redraw()
{
    if (!m_redrawSoon.isActive())
        m_redrawSoon.start();
}

void PreviewPanel::showTip()
{
    setToolTip(OperatorText::tr("Wheel, + or -: zoom. Drag: pan. Double-click or 0: the whole job."));
}

void PreviewPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // The legend is painted in the language of its day: paint it again.
    showTip();
    m_stale = true;
    update();
}

void PreviewPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect area = imageRect();
    p.fillRect(rect(), palette().window());
    QString text = m_problem;
    if (text.isEmpty() && !m_painter.picture())
        text = m_haveJob ? readingText() : QString();
    if (!text.isEmpty()) {
        p.fillRect(area, Qt::white);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(area.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, text);
    } else {
        // Moving the mouse or gaining focus repaints the widget but leaves the cached image valid,
        // so only the line of text and the frame are drawn anew over it.
        if (m_stale || m_image.deviceIndependentSize().toSize() != area.size() ||
            m_image.devicePixelRatio() != devicePixelRatioF()) {
            m_painter.setSize(area.size());
            m_painter.setDevicePixelRatio(devicePixelRatioF());
            m_painter.setView(m_view);
            m_image = m_painter.paint(m_state);
            m_stale = false;
        }
        p.drawImage(area.topLeft(), m_image);
    }
    // The frame inside the area by half a line, so that no edge falls between device pixels;
    // in the highlight colour while the keys zoom.
    QPen frame(palette().color(hasFocus() ? QPalette::Highlight : QPalette::Mid), hasFocus() ? 2 : 1);
    frame.setCosmetic(true);
    p.setPen(frame);
    p.drawRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect().adjusted(2, area.height() + 2, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
               m_pointer);
}

QString PreviewPanel::readingText() const
{
    const BuildProgress& p = m_builder->progress();
    // The counters are written while the builder reads the job. Relaxed loads are enough, as they
    // serve only this text and nothing else is read on the strength of them.
    const qint64 records = p.records.load(std::memory_order_relaxed);
    const qint64 count = p.count.load(std::memory_order_relaxed);
    if (records <= 0 || count <= 0)
        return OperatorText::tr("Reading the job...");
    // The count read is capped for display: 1,050 records against a count of 1,000 shows as 1,000
    // of 1,000.
    return OperatorText::tr("Reading the job: %1 of %2 records...")
        .arg(OperatorText::number(std::min(records, count)), OperatorText::number(count));
}

void PreviewPanel::resizeEvent(QResizeEvent*)
{
    m_stale = true;
    const QSize area = drawingArea().size();
    if (m_whole && m_whole->drawable() && m_fitting)
        m_view = m_whole->fit(area);
    // A new picture, once the resizing pauses, only when the one on show has become too
    // coarse for the view, or no longer covers it.
    const PicturePtr& shown = m_painter.picture();
    if (!shown || !shown->drawable()) {
        if (m_haveJob && !shown)
            m_buildSoon.start();
        return;
    }
    // One step of the raster spans 2 to the power of shift units. With a shift of 3 that is 8
    // units: too coarse for a view of 5 units per pixel, fine enough for one of 10.
    const bool coarse = std::ldexp(1.0, shown->raster.shift()) > m_view.unitsPerPixel;
    // A picture built without a view holds the whole job, so a larger area cannot run past its
    // edge.
    const bool uncovered = !shown->request.view.isNull() &&
                           (area.width() > shown->request.area.width() ||
                            area.height() > shown->request.area.height());
    if (coarse || uncovered)
        m_buildSoon.start();
}

// The point is in drawing area coordinates. The whole picture is put back first, because one built
// for the old view may not cover the new one.
void PreviewPanel::zoom(QPointF at, double factor)
{
    if (m_view.isNull() || !m_whole)
        return;
    m_fitting = false;
    m_painter.setPicture(m_whole);
    changeView(m_view.zoomedAt(at, drawingArea().size(), factor));
    m_buildSoon.start();
}

void PreviewPanel::fitWhole()
{
    if (!m_whole)
        return;
    m_fitting = true;
    m_painter.setPicture(m_whole);
    changeView(m_whole->drawable() ? m_whole->fit(drawingArea().size()) : PictureView{});
    // The kept picture serves at once, but if it was built for another size of the area, one for
    // the present size follows.
    if (m_whole->request.area != drawingArea().size())
        m_buildSoon.start();
}

void PreviewPanel::wheelEvent(QWheelEvent* event)
{
    // One notch of a common wheel is 120: it gives a factor of 1.25, two give 1.5625, and one the
    // other way gives 0.8. Smaller steps of a touchpad zoom in proportion.
    zoom(event->position() - drawingArea().topLeft(), std::pow(1.25, event->angleDelta().y() / 120.0));
    // The zoom changes which units lie under the mouse even though it has not moved.
    updatePointer(event->position());
}

void PreviewPanel::keyPressEvent(QKeyEvent* event)
{
    const QPointF middle(drawingArea().width() / 2.0, drawingArea().height() / 2.0);
    switch (event->key()) {
    case Qt::Key_Plus:
    // On many keyboards + is = with Shift held, so the key zooms without Shift too.
    case Qt::Key_Equal:
        zoom(middle, 1.25);
        return;
    case Qt::Key_Minus:
        zoom(middle, 1 / 1.25);
        return;
    case Qt::Key_0:
        fitWhole();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void PreviewPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_view.isNull())
        return;
    m_dragging = true;
    m_dragFrom = event->position();
    // Each move is reckoned from the view at the press, not from the last move, so rounding errors
    // do not add up.
    m_dragView = m_view;
    setCursor(Qt::ClosedHandCursor);
}

void PreviewPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        const QPointF d = event->position() - m_dragFrom;
        PictureView v = m_dragView;
        // The centre moves against the drag. Units of y grow upwards and pixels downwards, hence
        // the other sign: at 4 units per pixel, a drag of 10 right and 5 down changes the centre
        // by -40 and +20.
        v.centerX -= d.x() * v.unitsPerPixel;
        v.centerY += d.y() * v.unitsPerPixel;
        // The first move of a drag leaves the fitted view and swaps a picture of one view for the
        // whole job, which also covers what the drag uncovers.
        if (m_fitting || m_painter.picture() != m_whole) {
            m_fitting = false;
            m_painter.setPicture(m_whole);
        }
        changeView(v);
        m_buildSoon.start();
    }
    updatePointer(event->position());
}

void PreviewPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
        setCursor(Qt::OpenHandCursor);
    }
}

void PreviewPanel::mouseDoubleClickEvent(QMouseEvent*)
{
    fitWhole();
}

void PreviewPanel::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // paintEvent() gives the frame another colour and width while the panel has the focus.
    update();
}

void PreviewPanel::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void PreviewPanel::leaveEvent(QEvent*)
{
    m_pointer.clear();
    update();
}

void PreviewPanel::updatePointer(QPointF at)
{
    const QRect area = drawingArea();
    if (m_view.isNull() || !area.contains(at.toPoint())) {
        m_pointer.clear();
    } else {
        const QPointF u = m_view.toUnits(at - area.topLeft(), area.size());
        // The view is in scaled units; dividing by the size's factor gives the raw values. With a
        // factor of 2, x 300 is raw x 150.
        const double s = scaleFactor(m_job.size);
        m_pointer = QStringLiteral("x %1  y %2   raw x %3  y %4")
                        .arg(std::round(u.x()))
                        .arg(std::round(u.y()))
                        .arg(std::round(u.x() / s))
                        .arg(std::round(u.y() / s));
    }
    // Only the strip below the image is marked for repainting, as the picture does not change with
    // the mouse.
    update(rect().adjusted(0, imageRect().height(), 0, 0));
}
