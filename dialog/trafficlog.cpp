#include "trafficlog.h"
#include "messages.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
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
}

void TrafficLog::begin()
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_count = 0;
    }
    m_kept.clear();
    updateScrollBars();
    viewport()->update();
    emit summaryChanged(summary());
}

void TrafficLog::add(TraceEvent&& event)
{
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
        std::lock_guard lock(m_mutex);
        taken.swap(m_queue);
    }
    if (taken.empty())
        return;
    m_kept.insert(m_kept.end(), std::make_move_iterator(taken.begin()),
                  std::make_move_iterator(taken.end()));
    trim(m_kept);
    // Follow the newest lines, unless the reader has scrolled up to look at older ones.
    QScrollBar* bar = verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    updateScrollBars();
    if (following)
        bar->setValue(bar->maximum());
    viewport()->update();
    emit summaryChanged(summary());
}

int TrafficLog::rowsShown() const
{
    return std::max(1, viewport()->height() / fontMetrics().lineSpacing());
}

void TrafficLog::updateScrollBars()
{
    const int rows = static_cast<int>(m_kept.size());
    verticalScrollBar()->setRange(0, std::max(0, rows - rowsShown()));
    verticalScrollBar()->setPageStep(rowsShown());
    const int width = fontMetrics().horizontalAdvance(QLatin1Char('0')) * kLongestLine;
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void TrafficLog::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void TrafficLog::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    p.setPen(palette().color(QPalette::Text));
    const QFontMetrics fm = fontMetrics();
    const int first = verticalScrollBar()->value();
    const int last = std::min<int>(static_cast<int>(m_kept.size()), first + rowsShown() + 1);
    const int x = 4 - horizontalScrollBar()->value();
    for (int row = first; row < last; ++row)
        p.drawText(x, (row - first) * fm.lineSpacing() + fm.ascent() + 2,
                   m_kept[static_cast<size_t>(row)].line());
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
    flush();
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(m_kept.size()));
    for (const TraceEvent& e : m_kept)
        lines << e.line();
    return lines;
}

bool TrafficLog::save(const QString& path, QString* error)
{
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
