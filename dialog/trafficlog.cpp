/*
 * Collects trace events from the command's thread and shows them as scrolling text. add() puts
 * each event in a queue under the mutex; a timer on the GUI thread calls flush(), which moves the
 * queue into m_kept, and painting, copying and saving read m_kept without the lock. m_following
 * decides whether new lines pull the view to the end, so each way of scrolling vertically has to
 * set it again.
 */
#include "trafficlog.h"
#include "messages.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>

namespace {
constexpr int kBatchMs = 100;
// The longest line there is: a four-value frame with its time, bytes and values.
constexpr int kLongestLine = 170;

void trim(std::deque<TraceEvent>& events)
{
    while (events.size() > static_cast<size_t>(TrafficLog::kKeptLines))
        events.pop_front();
}
} // namespace

TrafficLog::TrafficLog(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    m_batch.setInterval(kBatchMs);
    connect(&m_batch, &QTimer::timeout, this, &TrafficLog::flush);
    m_batch.start();
    // Scrolled by the reader: following the newest line is what being at the end means.
    // (the slider has moved when this comes; the value follows it).
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        m_following = verticalScrollBar()->sliderPosition() >= verticalScrollBar()->maximum();
    });
}

void TrafficLog::begin()
{
    {
        // Events of the command before that still wait in the queue go too, so they cannot turn up
        // under the new one.
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_count = 0;
    }
    m_kept.clear();
    m_following = true;
    updateScrollBars();
    viewport()->update();
    emit summaryChanged(summary());
}

void TrafficLog::add(TraceEvent&& event)
{
    // The count also covers events that trim() drops, while the queue stays bounded even when the
    // GUI is too busy to flush.
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(event));
    ++m_count;
    trim(m_queue);
}

qint64 TrafficLog::lineCount() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

QString TrafficLog::summary() const
{
    const qint64 count = lineCount();
    if (count > kKeptLines)
        return OperatorText::tr("Traffic of the last command: %1 lines, the first %2 dropped; "
                                "times in milliseconds")
            .arg(OperatorText::number(count), OperatorText::number(count - kKeptLines));
    return OperatorText::tr("Traffic of the last command: %1 lines; times in milliseconds")
        .arg(OperatorText::number(count));
}

void TrafficLog::flush()
{
    std::deque<TraceEvent> taken;
    {
        // Only the swap happens under the lock, so add() is not held up while the events are moved
        // into m_kept.
        std::lock_guard lock(m_mutex);
        taken.swap(m_queue);
    }
    if (taken.empty())
        return;
    m_kept.insert(m_kept.end(), std::make_move_iterator(taken.begin()),
                  std::make_move_iterator(taken.end()));
    // With 9,000 lines kept and 2,000 new ones, the oldest 1,000 go.
    trim(m_kept);
    updateScrollBars();
    viewport()->update();
    emit summaryChanged(summary());
}

int TrafficLog::lineHeight() const
{
    // At least 1, because paintEvent() divides by it.
    return std::max(1, fontMetrics().lineSpacing());
}

bool TrafficLog::showsNewestLine() const
{
    // Must match the content height in updateScrollBars(): at the bar's maximum, bottom less value
    // is then just the viewport's height.
    const qint64 bottom = static_cast<qint64>(m_kept.size()) * lineHeight() + 4;
    return bottom - verticalScrollBar()->value() <= viewport()->height();
}

void TrafficLog::updateScrollBars()
{
    // Scrolled in pixels, so that at the end the newest line stands whole at the bottom,
    // whatever the viewport's height.
    const qint64 content = static_cast<qint64>(m_kept.size()) * lineHeight() + 4;
    QScrollBar* bar = verticalScrollBar();
    // 100 lines of 16 pixels make 1604; in a viewport 400 high the bar runs to 1204. Content that
    // fits gives 0.
    bar->setRange(0, static_cast<int>(std::max<qint64>(0, content - viewport()->height())));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(lineHeight());
    const int width = fontMetrics().horizontalAdvance(QLatin1Char('0')) * kLongestLine;
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    // setValue() raises no actionTriggered, so following the end here leaves m_following alone.
    if (m_following)
        bar->setValue(bar->maximum());
}

void TrafficLog::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

bool TrafficLog::viewportEvent(QEvent* event)
{
    // The viewport also changes size when a scroll bar comes or goes.
    if (event->type() == QEvent::Resize)
        updateScrollBars();
    return QAbstractScrollArea::viewportEvent(event);
}

void TrafficLog::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    if (event->key() == Qt::Key_End || event->key() == Qt::Key_Home) {
        const bool end = event->key() == Qt::Key_End;
        bar->setValue(end ? bar->maximum() : bar->minimum());
        // Set by hand, since moving the bar with setValue() does not reach the actionTriggered
        // handler.
        m_following = end;
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
    m_following = bar->value() >= bar->maximum();
}

void TrafficLog::wheelEvent(QWheelEvent* event)
{
    QAbstractScrollArea::wheelEvent(event);
    m_following = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void TrafficLog::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    p.setPen(palette().color(QPalette::Text));
    const QFontMetrics fm = fontMetrics();
    const int line = lineHeight();
    const int top = verticalScrollBar()->value();
    // Rows start 2 pixels down. With lines of 16, top at 100 and a height of 400, first is 98 / 16
    // = 6 and last is 500 / 16 + 1 = 32, so rows 6 to 31 are drawn, those cut at the edges
    // included.
    const int first = std::max(0, (top - 2) / line);
    const int last = std::min<int>(static_cast<int>(m_kept.size()), (top + viewport()->height()) / line + 1);
    const int x = 4 - horizontalScrollBar()->value();
    for (int row = first; row < last; ++row)
        p.drawText(x, row * line - top + fm.ascent() + 2, m_kept[static_cast<size_t>(row)].line());
}

void TrafficLog::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(OperatorText::tr("Copy all"), this, [this] {
        QApplication::clipboard()->setText(keptLines().join(QLatin1Char('\n')));
    });
    menu.exec(event->globalPos());
}

QStringList TrafficLog::keptLines()
{
    // Events still waiting for the timer belong in a copy or a saved file too.
    flush();
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(m_kept.size()));
    for (const TraceEvent& e : m_kept)
        lines << e.line();
    return lines;
}

bool TrafficLog::save(const QString& path, QString* error)
{
    // Written beside the target and put in its place by commit(), so a failure leaves an older
    // file whole. commit() also fails after a failed write, which is why the writes go unchecked.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        for (const QString& line : keptLines())
            file.write(line.toUtf8() + '\n');
        if (file.commit())
            return true;
    }
    *error = file.errorString();
    return false;
}
