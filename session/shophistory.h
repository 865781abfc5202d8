#pragma once

#include <QJsonObject>
#include <QString>

struct sqlite3;

// A shop's history: the runs every station told its broker, one row a run, in a database of
// the journal's shape, so that kerfline-cli history --db and the History window read it as a
// station's own (with a station column that differs). Each event is written as it comes, and
// a run heard twice (QoS 1 sends again what was not confirmed) is still one row. Which
// stations are online is kept beside it.
class ShopHistory {
public:
    explicit ShopHistory(QString path);
    ~ShopHistory();
    ShopHistory(const ShopHistory&) = delete;
    ShopHistory& operator=(const ShopHistory&) = delete;

    // Opens or makes the file; a file that is not a database is set aside under a dated name
    // and a new one started (said in *note). False, saying why, when there is none to write.
    bool open(QString* error, QString* note);
    // Keeps a station's event, or its {"online": ...}; false when it is not a well-formed one
    // (nothing is written then). A write that fails is in problem().
    bool record(const QString& station, const QJsonObject& message);
    QString problem() const { return m_problem; }
    QString path() const { return m_path; }

private:
    QString m_path;
    sqlite3* m_db = nullptr;
    QString m_problem;
};
