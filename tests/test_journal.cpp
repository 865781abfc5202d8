#include "jobfixture.h"
#include "history.h"
#include "journal.h"
#include "runmodel.h"
#include "shophistory.h"
#include "processtoken.h"
#include "testsupport.h"
#include "virtualcutter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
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
        QByteArray out;
    };
    Run run(const QStringList& args, const QStringList& wrapper = {}) const
    {
        QProcess p;
        start(p, args, wrapper);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardError()), p.readAllStandardOutput()};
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

// The place each end leaves for the next run, as the journal keeps it: after a stop between
// records, the next record, never sent; after a stop with a record in flight, that record,
// sent before; after a completed run, none.
TEST(Journal, KeepsThePlaceEachEndLeaves)
{
    QTemporaryDir dir;
    const QString job = dir.filePath(QStringLiteral("job.bin"));
    const QString port = QStringLiteral("/dev/ttyS9");
    struct Case {
        const char* name;
        int done;      // records reported done, from the first
        bool inFlight; // the next one's frame out when it ends
        bool completed;
        qint64 startAt; // 0: no place
        bool sentBefore;
    };
    const Case cases[] = {
        {"stopped between records", 2, false, false, 3, false},
        {"stopped in flight", 2, true, false, 3, true},
        {"completed", 5, false, true, 0, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunModel model; // outlives the journal that follows it
        Journal journal({dir.filePath(QStringLiteral("journal-%1.sqlite").arg(++n)), QStringLiteral("shop-1"),
                         QStringLiteral("test")});
        journal.follow(model);
        RunModel::Command command;
        command.isCut = true;
        command.jobPath = job;
        command.port = port;
        model.begin(command, [] {});
        journal.commandBegan();
        model.beginRecords(true);
        model.setTotal(5);
        for (int record = 1; record <= c.done + (c.inFlight ? 1 : 0); ++record) {
            model.recordRead(false);
            model.frameOut(record, {});
            model.frameSent();
            model.frameAcknowledged();
            if (record <= c.done)
                model.repliesIn(RunModel::Done::Yes);
        }
        model.end(c.completed ? Outcome{} : Outcome::fromFailure({ErrorKind::Stopped, QString(), QString()}));
        model.finish();
        journal.commandEnded();
        ASSERT_TRUE(journal.flush(5000));
        const std::optional<JournalPlace> place = journal.place(port, job);
        EXPECT_EQ(place ? place->startAt : 0, c.startAt);
        EXPECT_EQ(place && place->sentBefore, c.sentBefore);
    }
}

// A start the operator chose and a place an older program kept are in the journal once
// written, and writing them tells the operator of no problem.
TEST(Journal, ChosenStartsAndImportedPlacesAreKeptQuietly)
{
    QTemporaryDir dir;
    RunModel model; // outlives the journal that follows it
    QStringList told;
    Journal journal({dir.filePath(QStringLiteral("journal.sqlite")), QStringLiteral("shop-1"), QStringLiteral("test")});
    journal.setProblemSink([&](const QString& problem) { told << problem; });
    journal.follow(model);
    const QString port = QStringLiteral("/dev/ttyS9");
    const QString chosen = dir.filePath(QStringLiteral("chosen.bin")), imported = dir.filePath(QStringLiteral("old.bin"));
    journal.chooseStart(port, chosen, 7);
    JournalPlace old;
    old.startAt = 4;
    old.sentBefore = true;
    journal.importPlace(port, imported, old, [] { return JobIdentity{"ab12", 10, 10, 0}; });
    ASSERT_TRUE(journal.flush(5000));
    EXPECT_TRUE(journal.keeping());
    const std::optional<JournalPlace> a = journal.place(port, chosen), b = journal.place(port, imported);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->chosenStart, 7);
    EXPECT_EQ(b->startAt, 4);
    EXPECT_TRUE(b->sentBefore);
    EXPECT_EQ(told, QStringList{});
}

// A row that cannot be brought up to date (another program holds the journal past the
// patience given) is told once, however many writes fail after it, and its end is not reported
// written; once the journal is free again, places are kept again.
TEST(Journal, AWriteThatFailsIsToldOnceAndNotTakenForDone)
{
    QTemporaryDir dir;
    Journal::Options options{dir.filePath(QStringLiteral("journal.sqlite")), QStringLiteral("shop-1"), QStringLiteral("test")};
    options.busyPatienceMs = 50;
    RunModel model; // outlives the journal that follows it
    QStringList told;
    std::atomic<int> written{0};
    Journal journal(options);
    journal.setProblemSink([&](const QString& problem) { told << problem; });
    journal.setWritten([&] { ++written; });
    journal.follow(model);
    RunModel::Command command;
    command.isCut = true;
    command.jobPath = dir.filePath(QStringLiteral("job.bin"));
    command.port = QStringLiteral("/dev/ttyS9");
    const auto cut = [&](bool ends) {
        model.begin(command, [] {});
        journal.commandBegan();
        model.beginRecords(true);
        model.setTotal(5);
        if (!ends)
            return;
        model.end(Outcome::fromFailure({ErrorKind::Stopped, QString(), QString()}));
        model.finish();
        journal.commandEnded();
    };
    cut(false);
    ASSERT_TRUE(journal.flush(5000));
    ASSERT_EQ(written, 1) << "the row begun";
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(options.path).constData(), &holder), SQLITE_OK);
    ASSERT_TRUE(exec(holder, "BEGIN EXCLUSIVE"));
    model.end(Outcome::fromFailure({ErrorKind::Stopped, QString(), QString()}));
    model.finish();
    journal.commandEnded();
    journal.flush(5000);
    EXPECT_FALSE(journal.keeping());
    EXPECT_EQ(written, 1) << "its end was not written";
    cut(true); // the next command cannot be kept either
    journal.flush(5000);
    EXPECT_EQ(told.size(), 1) << told.join(u'|').toStdString();
    exec(holder, "ROLLBACK");
    sqlite3_close(holder);
    cut(true);
    EXPECT_TRUE(journal.flush(5000));
    EXPECT_TRUE(journal.keeping());
    EXPECT_EQ(written, 3) << "the third command's row, begun and ended";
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

namespace {
// A journal of four real commands on two virtual cutters, spread over days as a shop's are:
// alpha.bin completed three days ago, beta,"q".bin stopped ten days ago, then today set-origin
// and ALPHA-2.bin (in a folder named betas) on the second cutter.
class FourRuns {
public:
    FourRuns()
    {
        QDir().mkpath(m_files.path(QStringLiteral("betas")));
        const QString alpha = m_files.write(QStringLiteral("alpha.bin"), straightJob(20));
        const QString beta = m_files.write(QStringLiteral("beta,\"q\".bin"), straightJob(20));
        const QString alpha2 = m_files.write(QStringLiteral("betas/ALPHA-2.bin"), straightJob(12));
        EXPECT_TRUE(a.start() && b.start());
        EXPECT_EQ(home.run(JournalHome::cut(alpha, a.devicePath())).exitCode, 0);
        CutterMode stalls;
        stalls.silentFrom = 4;
        VirtualCutter stalling(stalls);
        EXPECT_TRUE(stalling.start());
        QProcess stopped;
        home.start(stopped, JournalHome::cut(beta, stalling.devicePath()));
        EXPECT_TRUE(stalling.waitForFrames(5, 10000));
        ::kill(static_cast<pid_t>(stopped.processId()), SIGTERM);
        EXPECT_TRUE(stopped.waitForFinished(10000));
        EXPECT_EQ(home.run({QStringLiteral("console"), QStringLiteral("set-origin"), QStringLiteral("--port"),
                            a.devicePath(), QStringLiteral("--quiet")}).exitCode, 0);
        EXPECT_EQ(home.run(JournalHome::cut(alpha2, b.devicePath())).exitCode, 0);
        // Back to their days, as the cutters ran them.
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(home.path()).constData(), &db);
        EXPECT_TRUE(exec(db, "UPDATE runs SET started_at = started_at - 3 * 86400000, "
                             "ended_at = ended_at - 3 * 86400000, updated_at = updated_at - 3 * 86400000 WHERE id = 1"));
        EXPECT_TRUE(exec(db, "UPDATE runs SET started_at = started_at - 10 * 86400000, "
                             "ended_at = ended_at - 10 * 86400000, updated_at = updated_at - 10 * 86400000 WHERE id = 2"));
        sqlite3_close(db);
    }
    JournalHome home;
    VirtualCutter a, b;

private:
    JobFiles m_files;
};

std::vector<qint64> idsOf(const std::vector<HistoryRow>& rows)
{
    std::vector<qint64> ids;
    for (const HistoryRow& r : rows)
        ids.push_back(r.id);
    return ids;
}
} // namespace

// The history is the journal read: each filter shows its rows, newest first, and their totals.
TEST(History, FiltersShowTheirRowsNewestFirst)
{
    if (QDate::currentDate() != QDateTime::currentDateTime().addSecs(60).date())
        GTEST_SKIP() << "a minute before midnight: today's runs could fall on two days";
    FourRuns shop;
    History history(shop.home.path());
    ASSERT_EQ(history.error(), QString());
    const QDate today = QDate::currentDate();
    const auto filter = [](std::function<void(HistoryFilter&)> set) {
        HistoryFilter f;
        set(f);
        return f;
    };
    const struct {
        const char* what;
        HistoryFilter filter;
        std::vector<qint64> ids;
    } cases[] = {
        {"all", {}, {4, 3, 1, 2}},
        {"today", HistoryFilter::day(today), {4, 3}},
        {"three days ago", HistoryFilter::day(today.addDays(-3)), {1}},
        {"the last 7 days", filter([&](HistoryFilter& f) { f.fromMs = today.addDays(-6).startOfDay().toMSecsSinceEpoch(); }), {4, 3, 1}},
        {"a name in any case", filter([](HistoryFilter& f) { f.job = QStringLiteral("alpha"); }), {4, 1}},
        {"the name, not the folder", filter([](HistoryFilter& f) { f.job = QStringLiteral("beta"); }), {2}},
        {"a quote and a comma", filter([](HistoryFilter& f) { f.job = QStringLiteral(",\"q"); }), {2}},
        {"% is a character", filter([](HistoryFilter& f) { f.job = QStringLiteral("%"); }), {}},
        {"_ is a character", filter([](HistoryFilter& f) { f.job = QStringLiteral("a_p"); }), {}},
        {"a port", filter([&](HistoryFilter& f) { f.port = shop.a.devicePath(); }), {3, 1}},
        {"today and a name", filter([&](HistoryFilter& f) { f = HistoryFilter::day(today); f.job = QStringLiteral("ALPHA"); }), {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(idsOf(history.rows(c.filter, 0, 100)), c.ids);
        EXPECT_EQ(history.totals(c.filter).runs, qint64(c.ids.size()));
    }
    // A page at a time.
    EXPECT_EQ(idsOf(history.rows({}, 1, 2)), (std::vector<qint64>{3, 1}));

    const std::vector<HistoryRow> all = history.rows({}, 0, 100);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].kind, QStringLiteral("set-origin"));
    EXPECT_EQ(all[3].state, QStringLiteral("stopped"));
    EXPECT_EQ(all[3].resumeAt, 5);
    EXPECT_EQ(all[0].jobName(), QStringLiteral("ALPHA-2.bin"));
    qint64 ms = 0;
    for (const HistoryRow& r : all)
        ms += r.durationMs();
    EXPECT_EQ(history.totals({}), (HistoryTotals{4, 3, 1, 0, 20 + all[3].done + 12, ms}));
    EXPECT_EQ(history.totals(HistoryFilter::day(today)), (HistoryTotals{2, 2, 0, 0, 12, all[0].durationMs() + all[1].durationMs()}));
}

// kerfline-cli history: CSV that Python's csv module reads back as the JSON lines say, the
// same columns in both; a file that is not a journal is refused, no journal yet is no fault.
TEST(History, TheToolWritesCsvAndJsonAlike)
{
    FourRuns shop;
    const JournalHome::Run csv = shop.home.run({QStringLiteral("history"), QStringLiteral("--csv")});
    const JournalHome::Run json = shop.home.run({QStringLiteral("history"), QStringLiteral("--json"), QStringLiteral("--totals")});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    JobFiles files;
    const QString csvFile = files.write(QStringLiteral("h.csv"), csv.out);
    const QString jsonFile = files.write(QStringLiteral("h.json"), json.out);
    // Each CSV field is what the JSON holds, written as text (nothing for null, 0 or 1 for a
    // truth, numbers compared as numbers).
    const char* const compare = R"(
import csv, json, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))
lines = [json.loads(l) for l in open(sys.argv[2], encoding='utf-8')]
totals = lines.pop()['totals']
header, records = rows[0], rows[1:]
assert len(records) == len(lines) == 4, (len(records), len(lines))
for record, line in zip(records, lines):
    assert sorted(header) == sorted(line), (header, sorted(line))
    for name, text in zip(header, record):
        want = line[name]
        if want is None: ok = text == ''
        elif isinstance(want, bool): ok = text == str(int(want))
        elif isinstance(want, (int, float)): ok = float(text) == float(want)
        else: ok = text == want
        assert ok, (name, text, want)
assert [r[header.index('job')] for r in records] == ['ALPHA-2.bin', '', 'alpha.bin', 'beta,"q".bin'], records
assert totals['runs'] == 4 and totals['completed'] == 3 and totals['stopped'] == 1, totals
print('same')
)";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(compare), csvFile, jsonFile});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), "same") << python.readAllStandardError().toStdString();

    // The table: today's, with its totals.
    const JournalHome::Run table = shop.home.run({QStringLiteral("history"), QStringLiteral("--today"), QStringLiteral("--totals")});
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_TRUE(table.out.contains("ALPHA-2.bin") && table.out.contains("set-origin") && !table.out.contains("alpha.bin"))
        << table.out.toStdString();
    EXPECT_TRUE(table.out.contains("2 runs: 2 completed, 0 stopped, 0 failed; 12 records done;")) << table.out.toStdString();

    const QString notJournal = files.write(QStringLiteral("not.sqlite"), QByteArray(4096, 'x'));
    const struct {
        QStringList args;
        int status;
        const char* says;
    } cases[] = {
        {{QStringLiteral("--db"), notJournal}, 1, "cannot read the history"},
        {{QStringLiteral("--db"), files.path(QStringLiteral("none.sqlite"))}, 1, "is not a file"},
        {{QStringLiteral("--since"), QStringLiteral("yesterday")}, 2, "--since takes a date"},
    };
    for (const auto& c : cases) {
        const JournalHome::Run r = shop.home.run(QStringList{QStringLiteral("history")} + c.args);
        EXPECT_EQ(r.exitCode, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
    }
    JournalHome fresh;
    const JournalHome::Run none = fresh.run({QStringLiteral("history")});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(none.err.contains(QStringLiteral("no command has been run here yet"))) << none.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(fresh.path())) << "reading makes no journal";
}

// A journal an older kerfline made, without run ids: the history reads it, and the next
// program to write gains the column and writes its run's id.
TEST(History, AnOlderJournalIsReadAndGainsRunIds)
{
    JournalHome home;
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    ASSERT_EQ(home.run(JournalHome::cut(kDemo, cutter.devicePath())).exitCode, 0);
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(home.path()).constData(), &db);
    EXPECT_TRUE(exec(db, "DROP INDEX runs_by_run_id; ALTER TABLE runs DROP COLUMN run_id"));
    sqlite3_close(db);
    {
        History old(home.path());
        const std::vector<HistoryRow> rows = old.rows({}, 0, 10);
        ASSERT_EQ(rows.size(), 1u) << old.error().toStdString();
        EXPECT_EQ(rows[0].runId, QString());
    }
    ASSERT_EQ(home.run(JournalHome::cut(kDemo, cutter.devicePath())).exitCode, 0);
    History upgraded(home.path());
    const std::vector<HistoryRow> rows = upgraded.rows({}, 0, 10);
    ASSERT_EQ(rows.size(), 2u) << upgraded.error().toStdString();
    EXPECT_EQ(rows[0].runId.size(), 36) << "the new run's id";
    EXPECT_EQ(rows[1].runId, QString()) << "the old run has none";
}

namespace {
QJsonObject shopEvent(const char* event, const char* runId)
{
    return {{QStringLiteral("event"), QLatin1String(event)},   {QStringLiteral("runId"), QLatin1String(runId)},
            {QStringLiteral("command"), QStringLiteral("cut")}, {QStringLiteral("job"), QStringLiteral("panel.bin")},
            {QStringLiteral("port"), QStringLiteral("COM3")},   {QStringLiteral("done"), 7},
            {QStringLiteral("total"), 9},                       {QStringLiteral("startAt"), 1},
            {QStringLiteral("resumeAt"), 8},                    {QStringLiteral("endReport"), QStringLiteral("已停止")},
            {QStringLiteral("at"), QStringLiteral("2026-12-18T10:00:00.000Z")}};
}
} // namespace

// A shop's history: a run heard twice (QoS 1 sends again) is one row; what is not a run's
// event is refused and not written; a file that is not a database is set aside.
TEST(History, AShopsHistoryKeepsEachRunOnce)
{
    JobFiles files;
    const QString path = files.write(QStringLiteral("shop.sqlite"), QByteArray(8192, 'x'));
    ShopHistory shop(path);
    QString error, note;
    ASSERT_TRUE(shop.open(&error, &note)) << error.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("set aside"))) << note.toStdString();
    for (int twice = 0; twice < 2; ++twice) {
        EXPECT_TRUE(shop.record(QStringLiteral("a"), shopEvent("started", "r1")));
        EXPECT_TRUE(shop.record(QStringLiteral("a"), shopEvent("stopped", "r1")));
    }
    QJsonObject noId = shopEvent("started", "r2");
    noId.remove(QStringLiteral("runId"));
    QJsonObject wrongCount = shopEvent("started", "r3");
    wrongCount[QStringLiteral("done")] = -1;
    for (const QJsonObject& bad : {noId, wrongCount, shopEvent("paused", "r4"), shopEvent("started", "a/b")})
        EXPECT_FALSE(shop.record(QStringLiteral("a"), bad));
    History history(path);
    const std::vector<HistoryRow> rows = history.rows({}, 0, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, QStringLiteral("stopped"));
    EXPECT_EQ(rows[0].resumeAt, 8);
    EXPECT_EQ(rows[0].done, 7);
    EXPECT_FALSE(history.manyStations());
    EXPECT_TRUE(shop.record(QStringLiteral("b"), shopEvent("completed", "r1")));
    EXPECT_TRUE(history.manyStations()) << "the same run id at another station is another run";
}
