#include "jobfixture.h"
#include "journal.h"
#include "processtoken.h"
#include "testsupport.h"
#include "virtualcutter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {
const QString kDemo = QStringLiteral(KERFLINE_DEMO_JOB);
const QString kNotKept = QStringLiteral("The places to go on from are not being kept: ");

// A data folder of the test's own, where the programs it starts keep their journal.
class JournalHome {
public:
    QString path() const { return m_files.path(QStringLiteral("data/kerfline/journal.sqlite")); }
    // kerfline-cli with these arguments, behind wrapper (a program and its arguments) if any.
    void start(QProcess& p, const QStringList& args, const QStringList& wrapper = {}) const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_files.path(QStringLiteral("data")));
        p.setProcessEnvironment(env);
        if (wrapper.isEmpty())
            p.start(QStringLiteral(KERFLINE_CLI), args);
        else
            p.start(wrapper.first(), wrapper.mid(1) + QStringList{QStringLiteral(KERFLINE_CLI)} + args);
    }
    struct Run {
        int exitCode = -1;
        QString err;
    };
    Run run(const QStringList& args, const QStringList& wrapper = {}) const
    {
        QProcess p;
        start(p, args, wrapper);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardError())};
    }
    static QStringList cut(const QString& job, const QString& port)
    {
        return {QStringLiteral("cut"), job, QStringLiteral("--port"), port, QStringLiteral("--quiet")};
    }

private:
    JobFiles m_files;
};

struct Row {
    QString state;
    qint64 firstRecord = 0;
    qint64 total = 0;
    qint64 done = 0;
    qint64 resumeAt = 0;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.state.toStdString() << " from " << r.firstRecord << ", " << r.done << "/" << r.total
        << " done, place " << r.resumeAt;
}

// The runs a journal holds, oldest first, as another program reading it sees them.
std::vector<Row> rows(const QString& path)
{
    std::vector<Row> found;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, "SELECT state, first_record, total, done, resume_at FROM runs ORDER BY id", -1, &q,
                           nullptr);
        while (q && sqlite3_step(q) == SQLITE_ROW)
            found.push_back({QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q, 0))),
                             sqlite3_column_int64(q, 1), sqlite3_column_int64(q, 2),
                             sqlite3_column_int64(q, 3), sqlite3_column_int64(q, 4)});
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return found;
}

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A job of n two-value records.
QByteArray straightJob(int n)
{
    JobBytes job(n);
    for (int i = 0; i < n; ++i)
        job.record(0, {i, -i});
    return job.bytes;
}
} // namespace

// Rows a program left running when it died are closed, every one of them, when a journal is
// next opened; a row of a program still running is left alone.
TEST(Journal, EveryRunLeftByAProgramThatIsGoneIsClosed)
{
    JobFiles files;
    const QString path = files.path(QStringLiteral("journal.sqlite"));
    {
        Journal made({path, QStringLiteral("test"), QStringLiteral("test")});
        made.place(QStringLiteral("COM1"), QStringLiteral("x.bin")); // opens it
    }
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForFinished(10000));
    const qint64 deadPid = gone.processId() ? gone.processId() : 1 << 22;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    const QString insert = QStringLiteral(
        "INSERT INTO runs (station, program, pid, process, kind, port, state, started_at, updated_at, resume_at) "
        "VALUES ('t', 'kerfline', %1, '%2', 'cut', 'COM%3', 'running', 1, 1, 7)");
    const std::pair<qint64, QString> writers[] = {
        {deadPid, QStringLiteral("boot:1")},
        {deadPid, QStringLiteral("boot:2")},
        {currentPid(), processToken(currentPid())},
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(exec(db, insert.arg(writers[i].first).arg(writers[i].second).arg(i).toUtf8().constData()));
    sqlite3_close(db);
    {
        Journal next({path, QStringLiteral("test"), QStringLiteral("test")});
        next.place(QStringLiteral("COM1"), QStringLiteral("x.bin"));
    }
    const std::vector<Row> after = rows(path);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].state, QStringLiteral("interrupted"));
    EXPECT_EQ(after[1].state, QStringLiteral("interrupted"));
    EXPECT_EQ(after[2].state, QStringLiteral("running")) << "its program is this one, and runs";
    EXPECT_EQ(after[0].resumeAt, 7) << "the place stays";
}

// Whatever is wrong with the journal, the run goes on to its end and sends everything; the
// operator is told once why no place is kept.
TEST(Journal, ABadJournalNeverStopsARunAndIsToldOnce)
{
    enum class Bad { Corrupt, ReadOnly, Locked, Full };
    const struct {
        Bad bad;
        const char* told; // in what the tool says
    } cases[] = {
        {Bad::Corrupt, "was damaged: it was set aside as "},
        {Bad::ReadOnly, "readonly database"},
        {Bad::Locked, "database is locked"},
        {Bad::Full, "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        JournalHome home;
        VirtualCutter cutter;
        ASSERT_TRUE(cutter.start());
        // A journal with one run in it, then made bad.
        ASSERT_EQ(home.run(JournalHome::cut(kDemo, cutter.devicePath())).exitCode, 0);
        QStringList wrapper;
        sqlite3* holder = nullptr;
        const QByteArray garbage("This is no database, and never was one. ");
        switch (c.bad) {
        case Bad::Corrupt: {
            QFile f(home.path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(garbage.repeated(200));
            break;
        }
        case Bad::ReadOnly:
            ASSERT_TRUE(QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            // Root writes whatever the permissions say, unless it gives up that right.
            if (::geteuid() == 0)
                wrapper = QStringList{QStringLiteral("setpriv"),
                                      QStringLiteral("--bounding-set=-dac_override,-dac_read_search")};
            break;
        case Bad::Locked:
            // Another program writing, and taking its time.
            ASSERT_EQ(sqlite3_open(QFile::encodeName(home.path()).constData(), &holder), SQLITE_OK);
            ASSERT_TRUE(exec(holder, "BEGIN EXCLUSIVE"));
            break;
        case Bad::Full:
            // No file may grow past 16 KiB: the disk is full for this process.
            wrapper = QStringList{QStringLiteral("bash"), QStringLiteral("-c"),
                                  QStringLiteral("trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"")};
            break;
        }
        const QByteArray before = contents(home.path());
        const JournalHome::Run r = home.run(JournalHome::cut(kDemo, cutter.devicePath()), wrapper);
        if (holder) {
            exec(holder, "ROLLBACK");
            sqlite3_close(holder);
        }
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(cutter.frameCount(), 2 * 14) << "every frame of both runs";
        EXPECT_EQ(r.err.count(QString::fromLatin1(c.told)), 1) << r.err.toStdString();
        switch (c.bad) {
        case Bad::Corrupt: {
            const QStringList aside = QDir(QFileInfo(home.path()).absolutePath())
                                          .entryList({QStringLiteral("journal.sqlite.corrupt-*")});
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(contents(QFileInfo(home.path()).absolutePath() + QLatin1Char('/') + aside.first()),
                      garbage.repeated(200))
                << "set aside as it was";
            EXPECT_EQ(rows(home.path()), (std::vector<Row>{{QStringLiteral("completed"), 1, 15, 15, 0}}))
                << "a new journal, with the run";
            break;
        }
        case Bad::ReadOnly:
        case Bad::Full:
            EXPECT_FALSE(r.err.contains(QStringLiteral("was damaged"))) << "nothing was set aside";
            EXPECT_EQ(contents(home.path()), before);
            break;
        case Bad::Locked:
            EXPECT_EQ(rows(home.path()).size(), 1u);
            break;
        }
    }
}

// Two programs, each with its own cutter, keep their runs in one journal at the same time,
// while a third writer holds the journal for a while now and then, once for longer than
// SQLite waits for a lock (as a loaded machine makes it): nobody is turned away.
TEST(Journal, ProgramsWriteAtOnce)
{
    JournalHome home;
    JobFiles files;
    VirtualCutter quick;
    ASSERT_TRUE(quick.start());
    ASSERT_EQ(home.run(JournalHome::cut(kDemo, quick.devicePath())).exitCode, 0); // makes the journal
    constexpr int kRecords = 1000;
    const QString job = files.write(QStringLiteral("long.bin"), straightJob(kRecords));
    CutterMode slow;
    slow.delayMs = 4; // a run of five seconds or so, past the long hold: each writes its row many times
    VirtualCutter cutters[] = {VirtualCutter(slow), VirtualCutter(slow)};
    QProcess programs[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(cutters[i].start());
        home.start(programs[i], JournalHome::cut(job, cutters[i].devicePath()));
    }
    std::atomic<bool> running{true};
    std::atomic<int> held{0};
    std::thread third([&] {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(home.path()).constData(), &db);
        sqlite3_busy_timeout(db, 2000);
        while (running) {
            if (exec(db, "BEGIN IMMEDIATE")) {
                // Its own long writes, the first longer than SQLite's own wait for a lock.
                std::this_thread::sleep_for(std::chrono::milliseconds(held == 0 ? 3000 : 300));
                exec(db, "COMMIT");
                ++held;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        sqlite3_close(db);
    });
    for (QProcess& p : programs) {
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_FALSE(QString::fromUtf8(p.readAllStandardError()).contains(kNotKept));
    }
    running = false;
    third.join();
    EXPECT_GE(held.load(), 3) << "the third writer held the journal while they ran";
    const Row completed{QStringLiteral("completed"), 1, kRecords, kRecords, 0};
    EXPECT_EQ(rows(home.path()), (std::vector<Row>{{QStringLiteral("completed"), 1, 15, 15, 0}, completed, completed}));
}

// --resume goes on from the journal's place after a stop as after a kill, and from nowhere
// else: not for a job that changed, nor one never cut there.
TEST(Journal, ResumeGoesOnFromTheJournalsPlace)
{
    JobFiles files;
    const QString job = files.write(QStringLiteral("twenty.bin"), straightJob(20));
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        JournalHome home;
        // Four frames answered; the fifth waits for a reply that never comes.
        CutterMode stalls;
        stalls.silentFrom = 4;
        VirtualCutter cutter(stalls);
        ASSERT_TRUE(cutter.start());
        QProcess first;
        home.start(first, JournalHome::cut(job, cutter.devicePath()));
        ASSERT_TRUE(cutter.waitForFrames(5, 10000));
        // Kept as it runs, whatever comes next.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const auto r = rows(home.path());
            return !r.empty() && r.back().resumeAt == 5;
        }, 5000));
        ::kill(static_cast<pid_t>(first.processId()), signal);
        ASSERT_TRUE(first.waitForFinished(10000));

        QProcess again;
        home.start(again, JournalHome::cut(job, cutter.devicePath()) << QStringLiteral("--resume"));
        ASSERT_TRUE(cutter.waitForFrames(6, 10000)) << again.readAllStandardError().toStdString();
        const std::vector<ReceivedFrame> received = cutter.frames();
        EXPECT_EQ(received[5].raw, received[4].raw) << "record 5 again, first";
        ::kill(static_cast<pid_t>(again.processId()), SIGTERM);
        ASSERT_TRUE(again.waitForFinished(10000));
        EXPECT_TRUE(QString::fromUtf8(again.readAllStandardError())
                        .contains(QStringLiteral("going on from record 5, which was sent and not finished")));
        const std::vector<Row> r = rows(home.path());
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].state, signal == SIGKILL ? QStringLiteral("interrupted") : QStringLiteral("stopped"));
        EXPECT_EQ(r[1].firstRecord, 5);
    }

    JournalHome home;
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    const auto resume = [&](const QString& path) {
        return home.run(JournalHome::cut(path, cutter.devicePath()) << QStringLiteral("--resume"));
    };
    JournalHome::Run none = resume(job);
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(none.err.contains(QStringLiteral("the journal holds no place to go on from"))) << none.err.toStdString();
    // A run stopped at record 5 of a job that is then replaced by another drawing.
    CutterMode stalls;
    stalls.silentFrom = 4;
    VirtualCutter stalling(stalls);
    ASSERT_TRUE(stalling.start());
    QProcess stopped;
    home.start(stopped, JournalHome::cut(job, stalling.devicePath()));
    ASSERT_TRUE(stalling.waitForFrames(5, 10000));
    ::kill(static_cast<pid_t>(stopped.processId()), SIGTERM);
    ASSERT_TRUE(stopped.waitForFinished(10000));
    QByteArray other = straightJob(20);
    other[other.size() - 1] = '\x7f';
    files.write(QStringLiteral("twenty.bin"), other);
    const JournalHome::Run changed =
        home.run(JournalHome::cut(job, stalling.devicePath()) << QStringLiteral("--resume"));
    EXPECT_EQ(changed.exitCode, 2);
    EXPECT_TRUE(changed.err.contains(QStringLiteral("is not the job that was cut"))) << changed.err.toStdString();
    EXPECT_EQ(stalling.frameCount(), 5) << "nothing sent";
}

// --no-journal keeps none: no file is made.
TEST(Journal, NoJournalKeepsNone)
{
    JournalHome home;
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    EXPECT_EQ(home.run(JournalHome::cut(kDemo, cutter.devicePath()) << QStringLiteral("--no-journal")).exitCode, 0);
    EXPECT_EQ(cutter.frameCount(), 14);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(home.path()).absolutePath()));
}
