#include "trafficlog.h"

#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QSaveFile>

namespace {
constexpr int kBatchMs = 100;

// Keeps the newest kKeptLines events of a queue.
void trim(std::deque<TraceEvent>& events)
{
    while (events.size() > static_cast<size_t>(TrafficLog::kKeptLines))
        events.pop_front();
}
} // namespace

TrafficLog::TrafficLog(QLabel* header, QPlainTextEdit* view, QObject* parent)
    : QObject(parent), m_header(header), m_view(view)
{
    m_view->setReadOnly(true);
    m_view->setUndoRedoEnabled(false);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_view->setMaximumBlockCount(kKeptLines); // the view drops its oldest lines itself
    m_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_view->installEventFilter(this);
    m_batch.setInterval(kBatchMs);
    connect(&m_batch, &QTimer::timeout, this, &TrafficLog::flush);
    m_batch.start();
    showHeader();
}

void TrafficLog::begin()
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_count = 0;
    }
    m_notShown.clear();
    m_view->clear();
    showHeader();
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

void TrafficLog::takeQueued()
{
    std::deque<TraceEvent> taken;
    {
        std::lock_guard lock(m_mutex);
        taken.swap(m_queue);
    }
    if (m_notShown.empty())
        m_notShown.swap(taken);
    else
        m_notShown.insert(m_notShown.end(), std::make_move_iterator(taken.begin()),
                          std::make_move_iterator(taken.end()));
    trim(m_notShown);
}

void TrafficLog::flush()
{
    takeQueued();
    if (!m_view->isVisible())
        return;
    showHeader();
    if (m_notShown.empty())
        return;
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(m_notShown.size()));
    for (const TraceEvent& e : m_notShown)
        lines << e.line();
    m_notShown.clear();
    m_view->appendPlainText(lines.join(QLatin1Char('\n')));
}

void TrafficLog::showHeader()
{
    const qint64 count = lineCount();
    const QLocale locale(QLocale::English); // "12,501", whatever the desktop's language
    QString text = QStringLiteral("Traffic of the last command: %1 lines").arg(locale.toString(count));
    if (count > kKeptLines)
        text += QStringLiteral(", the first %1 dropped").arg(locale.toString(count - kKeptLines));
    m_header->setText(text);
}

bool TrafficLog::eventFilter(QObject* watched, QEvent* event)
{
    // What came while the view was hidden is made into text when it shows.
    if (watched == m_view && event->type() == QEvent::Show)
        QTimer::singleShot(0, this, &TrafficLog::flush);
    return QObject::eventFilter(watched, event);
}

QStringList TrafficLog::keptLines()
{
    takeQueued();
    QStringList lines = m_view->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const TraceEvent& e : m_notShown)
        lines << e.line();
    while (lines.size() > kKeptLines)
        lines.removeFirst();
    return lines;
}

bool TrafficLog::save(const QString& path, QString* error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        const QStringList lines = keptLines();
        for (const QString& line : lines)
            file.write(line.toUtf8() + '\n');
        if (file.commit())
            return true;
    }
    *error = file.errorString();
    return false;
}
