#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <sqlite3.h>

// The journal's and the history's way into SQLite.

// What SQLite says went wrong, and what the system said beneath it ("disk I/O error" alone
// does not tell a full disk).
inline QString whyFailed(sqlite3* db)
{
    QString why = QString::fromUtf8(sqlite3_errmsg(db));
    if (const int error = sqlite3_system_errno(db))
        why += QStringLiteral(" (%1)").arg(qt_error_string(error));
    return why;
}

// A prepared statement, finished however the scope ends.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : m_prepared(sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr)) {}
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Whether it was prepared: stepping it says nothing of that.
    bool ok() const { return m_prepared == SQLITE_OK; }
    Statement& bind(int i, qint64 v) { sqlite3_bind_int64(m_stmt, i, v); return *this; }
    Statement& bind(int i, double v) { sqlite3_bind_double(m_stmt, i, v); return *this; }
    Statement& bind(int i, const QString& v)
    {
        if (v.isNull()) {
            sqlite3_bind_null(m_stmt, i);
        } else {
            const QByteArray u = v.toUtf8();
            sqlite3_bind_text(m_stmt, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        }
        return *this;
    }
    int step() { return sqlite3_step(m_stmt); }
    // A write another program holds the journal through longer than SQLite's own wait (a
    // loaded machine, another window writing) is tried again for up to patienceMs.
    int stepWriting(int patienceMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
        int rc = sqlite3_step(m_stmt);
        while ((rc & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < until) {
            sqlite3_reset(m_stmt);
            rc = sqlite3_step(m_stmt);
        }
        return rc;
    }
    qint64 integer(int i) const { return sqlite3_column_int64(m_stmt, i); }
    double real(int i) const { return sqlite3_column_double(m_stmt, i); }
    QString text(int i) const
    {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
        return t ? QString::fromUtf8(t, sqlite3_column_bytes(m_stmt, i)) : QString();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_prepared;
};
