/*
 * Shows the runs in the journal as a table with filters and totals, and writes the filtered runs
 * to a CSV file. Each filter control leads to applyFilter(), which builds a HistoryFilter, reads
 * the totals and hands the filter and the run count to the model. The model holds a first page of
 * rows and fetches more as the view asks. It keeps only a pointer to the window's History, so a
 * new History must reach the model before the old one is destroyed. Exports open the journal anew
 * and do not depend on the rows loaded.
 */
#include "historywindow.h"

#include "filechooser.h"
#include "messages.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFutureWatcher>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

// Starts again from the first page. The history is not owned and must live until the next call,
// since fetchMore() reads from it; count is the number of runs the filter matches, which tells
// when all are loaded.
void HistoryModel::setFilter(History& history, const HistoryFilter& filter, qint64 count, bool stations)
{
    beginResetModel();
    m_history = &history;
    m_filter = filter;
    m_rows = history.rows(filter, 0, kPage);
    m_count = count;
    m_stations = stations;
    endResetModel();
}

int HistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const
{
    // The Station column comes last, so its index is also the number of columns without it.
    return parent.isValid() ? 0 : (m_stations ? ColumnCount : Station);
}

bool HistoryModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && qint64(m_rows.size()) < m_count;
}

void HistoryModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    std::vector<HistoryRow> more = m_history->rows(m_filter, qint64(m_rows.size()), kPage);
    if (more.empty()) {
        m_count = qint64(m_rows.size()); // fewer than counted: the file changed
        return;
    }
    // With 200 rows held and 50 more read, the new ones are 200 to 249, as the last number is
    // inclusive. The view has to be told before m_rows grows.
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + more.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    endInsertRows();
}

QString HistoryModel::duration(qint64 ms)
{
    // Rounded to the nearest second: 1,499 ms gives 0:01 and 1,500 ms gives 0:02. A negative span
    // counts as 0.
    return OperatorText::duration((std::max<qint64>(ms, 0) + 500) / 1000);
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const HistoryRow& r = m_rows[size_t(index.row())];
    // For a command other than a cut the job cell shows the command's name, and the size and done
    // cells stay empty.
    const bool cut = r.kind == QLatin1String("cut");
    // The job cell of a cut tells its full path; any other cell tells how the run ended, and an
    // invalid QVariant means no tooltip.
    if (role == Qt::ToolTipRole) {
        if (index.column() == Job && cut)
            return QDir::toNativeSeparators(r.jobPath);
        return r.endReport.isEmpty() ? QVariant() : QVariant(r.endReport);
    }
    if (role == Qt::TextAlignmentRole && (index.column() == Size || index.column() == Done ||
                                          index.column() == ResumeAt || index.column() == Time))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Started:
        return QDateTime::fromMSecsSinceEpoch(r.startedMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case Time: return duration(r.durationMs());
    case Job: return cut ? r.jobName() : OperatorText::commandName(r.kind);
    case Port: return r.port;
    case Size: return cut ? QString::number(r.size) : QString();
    case Done:
        return cut ? OperatorText::tr("%1 of %2").arg(OperatorText::number(r.done), OperatorText::number(r.total))
                   : QString();
    case Outcome: return OperatorText::outcome(r.state);
    case ResumeAt: return r.resumeAt ? OperatorText::number(r.resumeAt) : QString();
    case Station: return r.station;
    default: return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Started: return OperatorText::tr("Started");
    case Time: return OperatorText::tr("Time");
    case Job: return OperatorText::tr("Job");
    case Port: return OperatorText::tr("Port");
    case Size: return OperatorText::tr("Size");
    case Done: return OperatorText::tr("Records done");
    case Outcome: return OperatorText::tr("Outcome");
    case ResumeAt: return OperatorText::tr("Go on from");
    case Station: return OperatorText::tr("Station");
    default: return {};
    }
}

HistoryWindow::HistoryWindow(const QString& path, QWidget* parent)
    : QDialog(parent), m_path(path), m_history(std::make_unique<History>(path))
{
    setObjectName(QStringLiteral("historyWindow"));
    m_model = std::make_unique<HistoryModel>();
    m_stations = m_history->manyStations();

    m_period = new QComboBox(this);
    m_period->setObjectName(QStringLiteral("historyPeriod"));
    m_day = new QDateEdit(QDate::currentDate(), this);
    m_day->setObjectName(QStringLiteral("historyDay"));
    m_day->setCalendarPopup(true);
    m_day->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_job = new QLineEdit(this);
    m_job->setObjectName(QStringLiteral("historyJob"));
    m_job->setClearButtonEnabled(true);
    auto* filters = new QHBoxLayout;
    filters->addWidget(m_period);
    filters->addWidget(m_day);
    filters->addWidget(m_job, 1);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("historyTable"));
    m_table->setModel(m_model.get());
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    // Every column as wide as what it shows (the rows read so far); the job's takes the rest.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(HistoryModel::Job, QHeaderView::Stretch);
    m_table->setWordWrap(false);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("historyProblem"));
    m_problem->setWordWrap(true);
    m_problem->setVisible(false);
    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("historyTotals"));
    m_totals->setWordWrap(true);
    m_export = new QPushButton(this);
    m_export->setObjectName(QStringLiteral("historyExport"));
    m_close = new QPushButton(this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_totals, 1);
    buttons->addWidget(m_export);
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_problem);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    retranslate();
    // Within the screen's free area, frame included, at any scale.
    const QRect free = (parent ? parent->screen() : screen())->availableGeometry();
    // A screen with 1366 by 728 free gets 860 by 480; one with 800 by 450 free gets 752 by 386.
    resize(std::min(860, free.width() - 48), std::min(480, free.height() - 64));

    connect(m_period, &QComboBox::currentIndexChanged, this, [this] {
        m_day->setEnabled(Period(m_period->currentIndex()) == Period::Day);
        applyFilter();
    });
    connect(m_day, &QDateEdit::dateChanged, this, &HistoryWindow::applyFilter);
    connect(m_job, &QLineEdit::textChanged, this, &HistoryWindow::applyFilter);
    connect(m_export, &QPushButton::clicked, this, &HistoryWindow::exportCsv);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    // Only a cut whose job path is known can be asked for again; a double click on another row
    // does nothing.
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        const HistoryRow& r = m_model->row(index.row());
        if (r.kind == QLatin1String("cut") && !r.jobPath.isEmpty())
            emit resumeAsked(r);
    });
    // retranslate() has left the box at its first entry, so this may change nothing and send no
    // signal. The day field's state and the first read are therefore set off by hand.
    m_period->setCurrentIndex(int(Period::Today));
    m_day->setEnabled(false);
    applyFilter();
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::retranslate()
{
    setWindowTitle(OperatorText::tr("History"));
    const int period = std::max(m_period->currentIndex(), 0);
    // clear() and addItems() change the current index; unblocked, each change would run
    // applyFilter() and read the journal again.
    const QSignalBlocker quiet(m_period);
    m_period->clear();
    // The order must be that of Period, as the index is cast to it.
    m_period->addItems({OperatorText::tr("Today"), OperatorText::tr("The last 7 days"), OperatorText::tr("A day:"),
                        OperatorText::tr("Everything")});
    m_period->setCurrentIndex(period);
    m_job->setPlaceholderText(OperatorText::tr("Job name"));
    m_export->setText(OperatorText::tr("Export CSV..."));
    m_close->setText(OperatorText::tr("Close"));
    m_totals->setText(totalsText());
    showProblem();
    emit m_model->headerDataChanged(Qt::Horizontal, 0, m_model->columnCount() - 1);
}

void HistoryWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // The cells loaded so far hold translated words too, such as the outcome. With no rows
        // there is no last index to name, so nothing is sent.
        if (m_model->rowCount())
            emit m_model->dataChanged(m_model->index(0, 0),
                                      m_model->index(m_model->rowCount() - 1, m_model->columnCount() - 1));
    }
    QDialog::changeEvent(event);
}

void HistoryWindow::setPeriod(Period period, QDate day)
{
    // The day goes in first, so that the read set off by the new period already uses it. An
    // invalid day leaves the field as it is.
    if (day.isValid())
        m_day->setDate(day);
    m_period->setCurrentIndex(int(period));
}

void HistoryWindow::setJobFilter(const QString& text)
{
    m_job->setText(text);
}

// Reads the journal again for what the controls now say. It runs on every change, each typed
// letter of the job name included.
void HistoryWindow::applyFilter()
{
    const QDate today = QDate::currentDate();
    HistoryFilter f;
    switch (Period(m_period->currentIndex())) {
    case Period::Today: f = HistoryFilter::day(today); break;
    // Six days back plus today makes seven: on the 10th it begins with the start of the 4th. No
    // end is set.
    case Period::LastWeek: f.fromMs = today.addDays(-6).startOfDay().toMSecsSinceEpoch(); break;
    case Period::Day: f = HistoryFilter::day(m_day->date()); break;
    case Period::Everything: break;
    }
    f.job = m_job->text().trimmed();
    // A file that could not be read may be there now (the first command since the window
    // opened made the journal).
    std::unique_ptr<History> fresh;
    if (!m_history->error().isEmpty() && QFileInfo::exists(m_path)) {
        fresh = std::make_unique<History>(m_path);
        m_stations = fresh->manyStations();
    }
    // The new History is used through this reference and moved into m_history only after
    // setFilter(): moved earlier, it would leave the model pointing at a destroyed one until then.
    History& history = fresh ? *fresh : *m_history;
    m_shownTotals = history.totals(f);
    // The totals are read first because their run count tells the model when to stop fetching.
    m_model->setFilter(history, f, m_shownTotals.runs, m_stations);
    if (fresh)
        m_history = std::move(fresh); // the model reads the new one already
    m_totals->setText(totalsText());
    showProblem();
    m_export->setEnabled(m_history->error().isEmpty() && m_shownTotals.runs > 0);
}

void HistoryWindow::showProblem()
{
    // No journal yet is no fault: nothing has run here.
    const bool none = !m_history->error().isEmpty() && !QFileInfo::exists(m_path);
    m_problem->setVisible(!m_history->error().isEmpty());
    m_problem->setStyleSheet(none ? QString() : QStringLiteral("color: #b00020;"));
    m_problem->setText(none ? OperatorText::tr("No command has been run here yet.")
                            : OperatorText::tr("The history cannot be read: %1").arg(m_history->error()));
}

QString HistoryWindow::totalsText() const
{
    // These cover every run the filter matches, not just the rows loaded.
    const HistoryTotals& t = m_shownTotals;
    return OperatorText::tr("%1 runs: %2 completed, %3 stopped, %4 failed. Records done: %5. Time: %6.")
        .arg(OperatorText::number(t.runs), OperatorText::number(t.completed), OperatorText::number(t.stopped),
             OperatorText::number(t.failed), OperatorText::number(t.recordsDone), HistoryModel::duration(t.cuttingMs));
}

QString HistoryWindow::exportTo(const QString& path)
{
    // Writes on the calling thread, with the filter now shown; exportCsv() has the same work done
    // on another thread.
    return exportRows(m_path, m_model->filter(), path);
}

// Static, so that it can run on another thread without touching the window or its model. The rows
// come from the journal by the filter, whatever pages the table has loaded.
QString HistoryWindow::exportRows(const QString& historyPath, const HistoryFilter& filter, const QString& csvPath)
{
    History history(historyPath); // its own: opened on the thread that reads it
    if (!history.error().isEmpty())
        return history.error();
    QSaveFile file(csvPath);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // The mark tells a spreadsheet the file is UTF-8: the Chinese stays Chinese.
    file.write("\xEF\xBB\xBF");
    file.write(History::csvRecord(History::columns()));
    const bool read = history.each(filter, [&](const HistoryRow& r) {
        return file.write(History::csvRecord(History::fields(r))) >= 0;
    });
    if (!read)
        return history.error();
    // Written whole, or not at all.
    if (!file.commit())
        return file.errorString();
    return {};
}

void HistoryWindow::exportCsv()
{
    const QString name = QStringLiteral("kerfline-history-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = FileChooser::save(this, OperatorText::tr("Export CSV"), QDir(folder).filePath(name),
                                           OperatorText::tr("CSV files (*.csv)"));
    if (path.isEmpty())
        return;
    // A year of a shop's runs takes a while to write: the window keeps painting meanwhile.
    m_export->setEnabled(false);
    auto* written = new QFutureWatcher<QString>(this);
    // Connected before setFuture(), so that a quick finish is not missed.
    connect(written, &QFutureWatcher<QString>::finished, this, [this, written, path] {
        const QString problem = written->result();
        // deleteLater() because this runs inside the watcher's own signal; the result is taken
        // before.
        written->deleteLater();
        m_export->setEnabled(m_history->error().isEmpty() && m_shownTotals.runs > 0);
        // Both values go in with one arg() call, so a %2 in the file's path is left as it is.
        if (!problem.isEmpty())
            QMessageBox::warning(this, OperatorText::tr("History"),
                                 OperatorText::tr("%1 was not written: %2").arg(QDir::toNativeSeparators(path), problem));
    });
    // The filter is copied here, so later changes in the window do not alter the file being
    // written.
    written->setFuture(QtConcurrent::run(&HistoryWindow::exportRows, m_path, m_model->filter(), path));
}
