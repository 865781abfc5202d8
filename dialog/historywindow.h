#pragma once

#include "history.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <memory>
#include <vector>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

// The rows of a history a filter shows, newest first, read a page at a time as the view
// scrolls: never the whole table.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Started, Time, Job, Port, Size, Done, Outcome, ResumeAt, Station, ColumnCount };
    static constexpr int kPage = 200;

    using QAbstractTableModel::QAbstractTableModel;
    // The rows of history the filter shows, count of them (the totals' runs), with the
    // station's column when stations.
    void setFilter(History& history, const HistoryFilter& filter, qint64 count, bool stations);
    const HistoryFilter& filter() const { return m_filter; }
    const HistoryRow& row(int i) const { return m_rows[size_t(i)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    static QString duration(qint64 ms);

private:
    History* m_history = nullptr;
    HistoryFilter m_filter;
    std::vector<HistoryRow> m_rows;
    qint64 m_count = 0;
    bool m_stations = false;
};

// "History...": what was cut, when, and how it ended, from a journal (the station's own, or a
// shop's history file). Filters for today, the last 7 days, a chosen day, and a job's name;
// the totals of what is shown; a double-click puts a job and where it goes on into the
// window's fields; the rows shown can be written as CSV.
class HistoryWindow : public QDialog {
    Q_OBJECT
public:
    enum class Period { Today, LastWeek, Day, Everything };

    HistoryWindow(const QString& path, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    HistoryModel& model() { return *m_model; }
    // Reads the rows again, as the file has them now.
    void refresh() { applyFilter(); }
    void setPeriod(Period period, QDate day = {});
    void setJobFilter(const QString& text);
    // The rows the filter shows as CSV (RFC 4180, UTF-8 with its mark, for spreadsheets); an
    // empty string when written, else why not. "Export CSV..." writes on a thread of its own.
    QString exportTo(const QString& path);
    static QString exportRows(const QString& historyPath, const HistoryFilter& filter, const QString& csvPath);
    QString totalsText() const;

signals:
    // A cut's row was double-clicked: its job, port, size and place to go on from.
    void resumeAsked(const HistoryRow& row);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyFilter();
    void exportCsv();
    void retranslate();
    void showProblem();

    QString m_path;
    std::unique_ptr<History> m_history;
    std::unique_ptr<HistoryModel> m_model;
    QComboBox* m_period = nullptr;
    QDateEdit* m_day = nullptr;
    QLineEdit* m_job = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_totals = nullptr;
    QLabel* m_problem = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_close = nullptr;
    HistoryTotals m_shownTotals;
    bool m_stations = false; // the history holds several stations' runs
};
