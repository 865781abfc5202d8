#include "canceltoken.h"
#include "cutrun.h"
#include "runmodel.h"
#include "frame.h"
#include "jobreader.h"
#include "messages.h"
#include "jobfixture.h"
#include "portlink.h"
#include "testsupport.h"
#include "virtualcutter.h"

#include <gtest/gtest.h>
#include <QFile>
#include <functional>
#include <thread>

namespace {
using Tones = std::vector<std::pair<int, int>>;

struct RunResult {
    Outcome outcome;
    RecordingEvents events;
    QByteArray onWire; // what the cutter received
};

RunResult cut(const QByteArray& job, float size, bool bladeEnter, CutterMode mode = {},
        LinkTimeouts timeouts = {})
{
    JobFiles files;
    VirtualCutter cutter(mode);
    EXPECT_TRUE(cutter.start());
    RunResult r;
    CancelToken cancel;
    CutSettings s{files.write(QStringLiteral("job.bin"), job), cutter.devicePath(), size,
                  bladeEnter, timeouts};
    r.outcome = CutRun(s, r.events, r.events, cancel).run();
    EXPECT_FALSE(g_port.isOpen());
    r.onWire = cutter.receivedBytes();
    return r;
}

QByteArray frames(std::initializer_list<const char*> hex)
{
    QByteArray out;
    for (const char* h : hex)
        out += bytesFromHex(h);
    return out;
}
} // namespace

TEST(CutRun, FramesOnTheWireAtEachSize)
{
    const QByteArray job = JobBytes(3)
                               .record(0, {1000, -1000})
                               .record(9) // skipped: nothing sent
                               .record(2, {23, -23, 2300, 0})
                               .bytes;
    struct Case {
        float size;
        QByteArray wire;
    };
    const Case cases[] = {
        // s = 2/23: 1000 -> 86, -1000 -> -86, 23 -> 2, 2300 -> 200.
        {1.0f, frames({"FE FE FE 68 00 56 00 00 00 AA FF FF FF FD 16",
                       "FE FE FE 68 02 02 00 00 00 FE FF FF FF C8 00 00 00 00 00 00 00 C7 16"})},
        // s = 1: unchanged.
        {11.5f, frames({"FE FE FE 68 00 E8 03 00 00 18 FC FF FF FD 16",
                        "FE FE FE 68 02 17 00 00 00 E9 FF FF FF FC 08 00 00 00 00 00 00 03 16"})},
        // s = 10.5/23: 1000 -> 456, -1000 -> -456, 23 -> 10, 2300 -> 1050.
        {5.25f, frames({"FE FE FE 68 00 C8 01 00 00 38 FE FF FF FD 16",
                        "FE FE FE 68 02 0A 00 00 00 F6 FF FF FF 1A 04 00 00 00 00 00 00 1D 16"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const RunResult r = cut(job, c.size, false);
        EXPECT_TRUE(r.outcome.completed());
        EXPECT_EQ(r.onWire, c.wire);
        EXPECT_EQ(r.events.remainingCounts, (std::vector<qint64>{3, 2, 1}));
        EXPECT_EQ(r.outcome.counts.sent, 2);
    }
}

TEST(CutRun, BladeEnterSwapsTheFirstCodeOneOnly)
{
    const QByteArray withOnes =
        JobBytes(3).record(0, {23, 23}).record(1, {23, 23}).record(1, {23, 23}).bytes;
    RunResult r = cut(withOnes, 11.5f, true);
    ASSERT_TRUE(r.outcome.completed());
    ASSERT_EQ(r.events.written.size(), 3u);
    EXPECT_EQ(static_cast<quint8>(r.events.written[0][4]), 0);
    EXPECT_EQ(static_cast<quint8>(r.events.written[1][4]), 15);
    EXPECT_EQ(static_cast<quint8>(r.events.written[2][4]), 1);
    EXPECT_EQ(r.events.written[1], buildFrame(15, std::vector<qint32>{23, 23}).view().toByteArray());
    EXPECT_EQ(r.events.bladeEnterSwaps, 1);

    r = cut(withOnes, 11.5f, false);
    EXPECT_EQ(static_cast<quint8>(r.events.written[1][4]), 1);
    EXPECT_EQ(r.events.bladeEnterSwaps, 0);

    // No code 1 at all: the box stays ticked.
    r = cut(JobBytes(2).record(0, {1, 1}).record(2, {1, 1, 1, 1}).bytes, 11.5f, true);
    EXPECT_EQ(r.events.bladeEnterSwaps, 0);
}

TEST(CutRun, TonesFollowTheStatusBytesThatArrived)
{
    const QByteArray job = JobBytes(2).record(1, {5, 5}).record(3, {5, 5, 5, 5}).bytes;
    struct Case {
        const char* name;
        CutterMode mode;
        Tones tones;
        qint64 unacknowledged;
    };
    CutterMode refuse;
    refuse.reply = CutterMode::Reply::Refuse;
    CutterMode shortReplies;
    shortReplies.shortReply = 5;
    CutterMode silent;
    silent.reply = CutterMode::Reply::Silent;
    const Case cases[] = {
        {"acknowledged", {}, {{2000, 10}, {2000, 10}, {3000, 10}, {3000, 10}}, 0},
        {"refused", refuse, {{2000, 10}, {3000, 10}}, 2},
        // The status byte never arrives; whatever else is in the buffer must not count.
        {"short", shortReplies, {}, 2},
        {"silent", silent, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = cut(job, 11.5f, false, c.mode, shortTimeouts());
        EXPECT_TRUE(r.outcome.completed());
        EXPECT_EQ(r.events.sounded, c.tones);
        EXPECT_EQ(r.events.tones, c.tones);
        EXPECT_EQ(r.outcome.counts.unacknowledged(), c.unacknowledged);
        EXPECT_EQ(r.events.written.size(), 2u);
    }
}

TEST(CutRun, HangUpMidRunFailsWithAClosedPort)
{
    JobBytes job(5);
    for (int i = 0; i < 5; ++i)
        job.record(1, {i, i});
    CutterMode mode;
    mode.hangUpAfter = 2;
    const RunResult r = cut(job.bytes, 11.5f, false, mode);
    EXPECT_EQ(r.outcome.status, Outcome::Status::Failed);
    EXPECT_EQ(r.outcome.failure.kind, ErrorKind::LineFailed);
    EXPECT_FALSE(r.outcome.failure.systemMessage.isEmpty());
    EXPECT_EQ(r.outcome.counts.sent, 3);
    // Two records done, the third in flight when the line went: three left, from the third.
    EXPECT_EQ(r.outcome.counts.done(), 2);
    EXPECT_EQ(r.outcome.counts.left(), 3);
    EXPECT_EQ(r.outcome.resumeAt(), 3);
}

TEST(CutRun, StopMidRunEndsBetweenWholeFrames)
{
    JobBytes job(50);
    for (int i = 0; i < 50; ++i)
        job.record(2, {i, i, i, i});
    JobFiles files;
    CutterMode mode;
    mode.delayMs = 30;
    VirtualCutter cutter(mode);
    ASSERT_TRUE(cutter.start());
    RecordingEvents events;
    CancelToken cancel;
    std::thread stopper([&] {
        cutter.waitForFrames(3, 10000);
        cancel.request();
    });
    const Outcome outcome =
        CutRun({files.write(QStringLiteral("j.bin"), job.bytes), cutter.devicePath(), 11.5f, false, {}},
               events, events, cancel)
            .run();
    stopper.join();
    EXPECT_EQ(outcome.status, Outcome::Status::Stopped);
    EXPECT_FALSE(g_port.isOpen());
    EXPECT_GE(outcome.counts.sent, 3);
    EXPECT_LT(outcome.counts.sent, 50);
    // Stopped between records or in a reply wait: what is left is what was not done.
    EXPECT_EQ(outcome.counts.left(), 50 - outcome.counts.done());
    EXPECT_GE(outcome.counts.left(), 50 - outcome.counts.sent);
    // Only whole frames reached the line.
    EXPECT_EQ(cutter.receivedBytes().size(), outcome.counts.sent * 23);
    EXPECT_EQ(cutter.frameCount(), outcome.counts.sent);
}

TEST(CutRun, BadJobsNeverOpenThePort)
{
    JobFiles files;
    RecordingEvents events;
    CancelToken cancel;
    // An invalid port field: reaching the port would fail with the port's error instead.
    auto run = [&](const QString& path) {
        return CutRun({path, QStringLiteral("not-a-port"), 1.0f, false, {}}, events, events, cancel)
            .run();
    };
    Outcome o = run(files.path(QStringLiteral("missing.bin")));
    EXPECT_EQ(o.failure.kind, ErrorKind::CannotOpenJob);
    EXPECT_EQ(o.failure.name, files.path(QStringLiteral("missing.bin")));

    o = run(files.write(QStringLiteral("cut.bin"), JobBytes(3).record(1, {1, 2}).bytes));
    EXPECT_EQ(o.failure.kind, ErrorKind::JobIncomplete);
    EXPECT_EQ(o.failure.headerCount, 3);
    EXPECT_EQ(o.failure.completeRecords, 1);

    o = run(files.write(QStringLiteral("neg.bin"), JobBytes(-2).bytes));
    EXPECT_EQ(o.failure.kind, ErrorKind::JobCountInvalid);
    EXPECT_TRUE(events.written.empty());

    // An empty job is fine: the port opens and closes, nothing is sent.
    o = run(files.write(QStringLiteral("empty.bin"), JobBytes(0).bytes));
    EXPECT_EQ(o.failure.kind, ErrorKind::CannotOpenPort);
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    o = CutRun({files.path(QStringLiteral("empty.bin")), cutter.devicePath(), 1.0f, false, {}},
               events, events, cancel)
            .run();
    EXPECT_TRUE(o.completed());
    EXPECT_TRUE(events.written.empty());
}

namespace {
// Twelve records: two values, four values, a skipped code and code 17, four times over.
QByteArray resumeJob()
{
    JobBytes job(12);
    for (int i = 0; i < 12; ++i) {
        switch (i % 4) {
        case 0: job.record(0, {i, -i}); break;
        case 1: job.record(2, {i, i, -i, -i}); break;
        case 2: job.record(9); break;
        default: job.record(17, {100 + i, i}); break;
        }
    }
    return job.bytes;
}

// Stops the run from inside: when the given frame has gone out, or once its replies are in.
class StoppingEvents : public RecordingEvents {
public:
    StoppingEvents(CancelToken& cancel, int afterFrame, bool betweenRecords)
        : m_cancel(cancel), m_frame(afterFrame), m_between(betweenRecords)
    {
    }
    void frameWritten(QByteArrayView b) override
    {
        RecordingEvents::frameWritten(b);
        if (!m_between && static_cast<int>(written.size()) == m_frame)
            m_cancel.request();
    }
    void replyRead(QByteArrayView b) override
    {
        RecordingEvents::replyRead(b);
        if (m_between && static_cast<int>(replies.size()) == 2 * m_frame)
            m_cancel.request();
    }

private:
    CancelToken& m_cancel;
    int m_frame;
    bool m_between;
};
} // namespace

TEST(CutRun, ResumedRunsCoverTheJobOnce)
{
    JobFiles files;
    const QString path = files.write(QStringLiteral("resume.bin"), resumeJob());
    enum class End { StopInFlight, StopBetween, HangUp, Silence };
    struct Case {
        const char* name;
        End end;
        int k;         // the frame the end comes at (from 1)
        qint64 start;  // where the first run starts
        bool sentAgain; // the resume record's frame went out in the first run
    };
    const Case cases[] = {
        {"stop with a frame in flight", End::StopInFlight, 3, 1, true},
        {"stop between records", End::StopBetween, 3, 1, false},
        {"hang-up after 4 frames", End::HangUp, 4, 1, true},
        {"silence from frame 5", End::Silence, 5, 1, true},
        {"stop in flight, started at 5", End::StopInFlight, 2, 5, true},
        {"hang-up at the first frame, started at 3", End::HangUp, 0, 3, true},
    };
    // The frames a whole run from a start sends, each with its record.
    auto fullRun = [&](qint64 start) {
        VirtualCutter cutter;
        EXPECT_TRUE(cutter.start());
        RecordingEvents events;
        CancelToken cancel;
        CutSettings s{path, cutter.devicePath(), 11.5f, false, shortTimeouts(), start};
        EXPECT_TRUE(CutRun(s, events, events, cancel).run().completed());
        return events.written;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CutterMode mode;
        if (c.end == End::HangUp)
            mode.hangUpAfter = c.k;
        if (c.end == End::Silence)
            mode.silentFrom = c.k - 1;
        if (c.end == End::StopInFlight || c.end == End::StopBetween)
            mode.delayMs = 20;
        VirtualCutter cutter(mode);
        ASSERT_TRUE(cutter.start());
        CancelToken cancel;
        StoppingEvents first(cancel, c.k, c.end == End::StopBetween);
        CutSettings s{path, cutter.devicePath(), 11.5f, false, shortTimeouts(), c.start};
        const Outcome o = CutRun(s, first, first, cancel).run();
        ASSERT_GT(o.resumeAt(), 0);
        EXPECT_EQ(o.resumeSentBefore(), c.sentAgain);

        // The records the first run finished: every frame before the resume record.
        const qint64 total = 12 - c.start + 1;
        std::vector<QByteArray> covered;
        qint64 lastWithFrame = 0;
        for (size_t i = 0; i < first.written.size(); ++i) {
            const qint64 record = c.start + total - first.frameRemaining[i];
            if (record < o.resumeAt()) {
                covered.push_back(first.written[i]);
                lastWithFrame = record;
            }
        }
        EXPECT_EQ(o.counts.lastFinished, lastWithFrame);
        if (c.sentAgain) {
            ASSERT_FALSE(first.written.empty());
            const qint64 sentRecord = c.start + total - first.frameRemaining[covered.size()];
            EXPECT_EQ(sentRecord, o.resumeAt()) << "the record sent and not finished";
        }
        const std::vector<QByteArray> resumed = fullRun(o.resumeAt());
        covered.insert(covered.end(), resumed.begin(), resumed.end());
        EXPECT_EQ(covered, fullRun(c.start));
        EXPECT_FALSE(g_port.isOpen());
    }
}

// Where a run goes on follows from what the cutter said of each record: the first it said it
// had not done; else the first of those it never answered after the last one it reported
// done (a reply cut short, then later records done, means the cutter went on); else the
// record in flight, else the next to read.
TEST(RunModel, TheResumePlaceFollowsWhatTheCutterSaid)
{
    using Done = RunModel::Done;
    struct Case {
        const char* name;
        std::vector<Done> replies; // the done reply of records 1, 2, ...
        bool stopInFlight;         // one more record's frame is out when the run ends
        qint64 resumeAt;
        bool sentBefore;
        qint64 lookAt; // the record the end report names, when nothing is resumed
    };
    const Case cases[] = {
        {"every record done", {Done::Yes, Done::Yes, Done::Yes}, false, 0, false, 0},
        {"a reply cut short, then the rest done", {Done::Unanswered, Done::Yes, Done::Yes}, false, 0, false, 1},
        {"the last reply cut short", {Done::Yes, Done::Yes, Done::Unanswered}, false, 3, true, 0},
        {"silent from record 2", {Done::Yes, Done::Unanswered, Done::Unanswered}, false, 2, true, 0},
        {"cut short, done, cut short", {Done::Unanswered, Done::Yes, Done::Unanswered}, false, 3, true, 0},
        {"refused, then the rest done", {Done::No, Done::Yes, Done::Yes}, false, 1, true, 0},
        {"cut short, then refused", {Done::Unanswered, Done::Yes, Done::No}, false, 3, true, 0},
        {"stopped in flight", {Done::Yes, Done::Yes}, true, 3, true, 0},
        {"cut short, done, stopped in flight", {Done::Unanswered, Done::Yes}, true, 3, true, 0},
        {"stopped between records", {Done::Yes, Done::Yes}, false, 3, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool completed = !c.stopInFlight && c.name != std::string("stopped between records");
        RunModel record;
        record.beginRecords(true);
        record.setTotal(static_cast<qint64>(c.replies.size()) + (completed ? 0 : 1));
        qint64 number = 0;
        for (Done done : c.replies) {
            record.recordRead(false);
            record.frameOut(++number, {});
            record.frameSent();
            record.frameAcknowledged();
            if (done == Done::Unanswered)
                record.replyCutShort();
            record.repliesIn(done);
        }
        if (c.stopInFlight) {
            record.recordRead(false);
            record.frameOut(++number, {});
            record.frameSent();
        }
        Outcome end;
        if (!completed)
            end = Outcome::fromFailure({ErrorKind::Stopped, QString(), QString()});
        const Outcome o = record.end(end);
        EXPECT_EQ(o.resumeAt(), c.resumeAt);
        EXPECT_EQ(o.resumeSentBefore(), c.sentBefore);
        EXPECT_EQ(o.counts.unconfirmedPassed(), c.lookAt);
    }
}

// The line's silence as every view shows it: in whole seconds once worth telling, a change
// (which wakes every listener) only when that figure changes, and gone when the cutter speaks
// or the next frame goes out.
TEST(RunModel, TheLinesSilenceIsToldInWholeSecondsOnlyWhenItsFigureChanges)
{
    RunModel model;
    model.begin({}, [] {});
    const auto told = [&](qint64 quietMs) {
        const quint64 before = model.snapshot(false).version;
        model.waiting(quietMs);
        const RunModel::Snapshot after = model.snapshot(false);
        return std::pair{after.quietMs, after.version != before};
    };
    using Told = std::pair<qint64, bool>;
    EXPECT_EQ(told(500), (Told{0, false})) << "not yet worth telling";
    EXPECT_EQ(told(OperatorText::kQuietWorthTellingMs - 1), (Told{0, false}));
    EXPECT_EQ(told(OperatorText::kQuietWorthTellingMs), (Told{2000, true})) << "worth telling from then on";
    EXPECT_EQ(told(2500), (Told{2000, false}));
    EXPECT_EQ(told(2999), (Told{2000, false})) << "the same whole seconds";
    EXPECT_EQ(told(3000), (Told{3000, true}));
    EXPECT_EQ(told(0), (Told{0, true})) << "the cutter spoke";
    EXPECT_EQ(told(4200), (Told{4000, true}));
    model.frameWritten("\xFE");
    EXPECT_EQ(model.snapshot(false).quietMs, 0) << "the next frame went out";
}

// A command that has ended can no longer be stopped (its stop may reach into what is gone),
// and the next one starts with nothing of the last one's traffic, silence or stop.
TEST(RunModel, TheNextCommandInheritsNothingFromTheLast)
{
    RunModel model;
    int stops = 0;
    model.begin({}, [&] { ++stops; });
    model.frameWritten("\xFE\xFE\xFE\x68\x05\x05\x16");
    model.waiting(5000);
    model.end(Outcome{});
    model.finish();
    EXPECT_FALSE(model.requestStop()) << "ended";
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(model.snapshot(false).quietMs, 0) << "an ended command waits for nothing";
    model.begin({}, {});
    const RunModel::Snapshot s = model.snapshot();
    EXPECT_TRUE(s.log.isEmpty()) << s.log.join(u'|').toStdString();
    // Its log keeps its last lines, as many as it promises.
    for (int i = 0; i < RunModel::kLogLines + 3; ++i)
        model.frameWritten(QByteArray(1, char(i)));
    const QStringList log = model.snapshot().log;
    ASSERT_EQ(log.size(), RunModel::kLogLines);
    EXPECT_TRUE(log.front().contains(QLatin1String("tx 03 "))) << log.join(u'|').toStdString();
    EXPECT_TRUE(log.back().contains(QLatin1String("tx 0E "))) << log.join(u'|').toStdString();
    EXPECT_EQ(s.quietMs, 0);
    EXPECT_FALSE(model.requestStop()) << "this one has no stop";
}

// What the next run of the job is offered, as every front end offers it: after a run that
// completed, from the start; after a stop or a failure, from the resume place, the first record
// the cutter never answered even when a later one was in flight; the blade's swap still due
// unless it went out before that place.
TEST(Outcome, TheNextRunStartsWhereTheLastLeftOff)
{
    using S = Outcome::Status;
    struct Case {
        const char* name;
        S status;
        RunCounts counts;
        Outcome::NextRun asked, next;
    };
    auto counts = [](qint64 first, qint64 total, qint64 read, qint64 inFlight, qint64 unanswered, qint64 blade) {
        RunCounts c;
        c.firstRecord = first;
        c.total = total;
        c.read = c.sent = read;
        c.finished = read - (inFlight ? 1 : 0) - (unanswered ? 1 : 0);
        c.inFlight = inFlight;
        c.firstUnanswered = unanswered;
        c.bladeRecord = blade;
        return c;
    };
    const Case cases[] = {
        {"completed, the swap done", S::Completed, counts(5, 6, 6, 0, 0, 5), {5, true}, {1, false}},
        {"completed, no record to swap on", S::Completed, counts(1, 6, 6, 0, 0, 0), {1, true}, {1, true}},
        {"completed, the last reply cut short", S::Completed, counts(1, 3, 3, 0, 3, 1), {1, true}, {3, false}},
        {"stopped with the swap in flight", S::Stopped, counts(1, 9, 7, 7, 0, 7), {1, true}, {7, true}},
        {"stopped between records", S::Stopped, counts(3, 8, 4, 0, 0, 3), {3, true}, {7, false}},
        {"stopped, no swap asked", S::Stopped, counts(1, 8, 4, 0, 0, 0), {1, false}, {5, false}},
        {"failed, an earlier record unanswered", S::Failed, counts(1, 9, 5, 5, 3, 2), {1, true}, {3, false}},
        {"failed, the swap after the place", S::Failed, counts(1, 9, 5, 5, 3, 4), {1, true}, {3, true}},
        {"failed before the first record", S::Failed, counts(4, 6, 0, 0, 0, 0), {4, true}, {4, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o;
        o.status = c.status;
        o.counts = c.counts;
        const Outcome::NextRun next = o.nextRun(c.asked);
        EXPECT_EQ(next.startAt, c.next.startAt);
        EXPECT_EQ(next.bladeEnter, c.next.bladeEnter);
    }
    Outcome console;
    console.command = Outcome::Command::Console;
    EXPECT_EQ(console.nextRun({6, true}).startAt, 6) << "a console command leaves the place alone";
}

// The time left that the pendant, the bus and the tool show: the pace of the records done so
// far, over the records actually left, on a clock the test sets.
TEST(RunModel, TimeLeftIsThePaceSoFarOverTheRecordsLeft)
{
    struct Case {
        const char* name;
        qint64 total;
        int done;      // records the cutter reported done
        int skipped;   // records without coordinates, read and not sent
        qint64 atMs;   // on the run's clock
        qint64 msLeft; // -1: none shown
    };
    const Case cases[] = {
        {"four of ten done in 2 s", 10, 4, 0, 2000, 3000},
        {"one of a thousand in 36 ms", 1000, 1, 0, 36, 35964},
        {"two sent, one skipped, of six", 6, 2, 1, 900, 900},
        {"nothing done yet", 10, 0, 0, 5000, -1},
        {"every record done", 3, 3, 0, 100, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 now = 1'000'000;
        RunModel model;
        model.setClock([&now] { return now; });
        RunModel::Command cut;
        cut.isCut = true;
        model.begin(cut);
        model.setTotal(c.total);
        qint64 number = 0;
        for (int i = 0; i < c.skipped; ++i) {
            model.recordRead(true);
            ++number;
        }
        for (int i = 0; i < c.done; ++i) {
            model.recordRead(false);
            model.frameOut(++number, {});
            model.frameSent();
            model.frameAcknowledged();
            model.repliesIn(RunModel::Done::Yes);
        }
        now += c.atMs;
        const RunModel::Snapshot s = model.snapshot(false);
        EXPECT_EQ(s.run.counts.elapsedMs, c.atMs);
        EXPECT_EQ(s.msLeft, c.msLeft);
        // Ended, its time stands.
        model.end(Outcome{});
        now += 60'000;
        EXPECT_EQ(model.snapshot(false).run.counts.elapsedMs, c.atMs);
        EXPECT_EQ(model.snapshot(false).msLeft, -1);
    }
}

TEST(CutRun, BladeEnterSwapsTheFirstCodeOneSentFromTheStart)
{
    // Records: 0, 1, 2, 1, 1 (codes).
    const QByteArray job = JobBytes(5)
                               .record(0, {1, 1})
                               .record(1, {2, 2})
                               .record(2, {3, 3, 3, 3})
                               .record(1, {4, 4})
                               .record(1, {5, 5})
                               .bytes;
    struct Case {
        qint64 start;
        std::vector<int> codes;
        qint64 bladeRecord;
    };
    const Case cases[] = {
        {1, {0, 15, 2, 1, 1}, 2}, // before the first code 1
        {2, {15, 2, 1, 1}, 2},    // at it
        {3, {2, 15, 1}, 4},       // after it: the next one
        {5, {15}, 5},
    };
    JobFiles files;
    const QString path = files.write(QStringLiteral("blade.bin"), job);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        VirtualCutter cutter;
        ASSERT_TRUE(cutter.start());
        RecordingEvents events;
        CancelToken cancel;
        const Outcome o =
            CutRun({path, cutter.devicePath(), 11.5f, true, {}, c.start}, events, events, cancel).run();
        ASSERT_TRUE(o.completed());
        std::vector<int> codes;
        for (const auto& f : events.written)
            codes.push_back(static_cast<quint8>(f[4]));
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(o.counts.bladeRecord, c.bladeRecord);
        EXPECT_EQ(events.bladeEnterSwaps, 1);
        // The count runs down from N - K + 1 to 1.
        std::vector<qint64> expected;
        for (qint64 n = 5 - c.start + 1; n >= 1; --n)
            expected.push_back(n);
        EXPECT_EQ(events.remainingCounts, expected);
    }
}

TEST(CutRun, AStartOutsideTheJobIsRefusedBeforeThePortOpens)
{
    JobFiles files;
    const QString five = files.write(QStringLiteral("five.bin"), JobBytes(5).record(1, {1, 1}).record(9).record(9).record(9).record(9).bytes);
    const QString empty = files.write(QStringLiteral("empty.bin"), JobBytes(0).bytes);
    struct Case {
        QString path;
        qint64 start;
        bool refused;
    };
    const Case cases[] = {
        {five, 0, true}, {five, -3, true}, {five, 6, true}, {five, 5, false},
        {empty, 2, true}, {empty, 1, false}, // an empty job runs from 1, as ever
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        RecordingEvents events;
        CancelToken cancel;
        // A port that does not open: a run that gets that far says so instead.
        const Outcome o = CutRun({c.path, QStringLiteral("not-a-port"), 1.0f, false, {}, c.start},
                                 events, events, cancel)
                              .run();
        EXPECT_EQ(o.failure.kind, c.refused ? ErrorKind::StartInvalid : ErrorKind::CannotOpenPort);
        if (c.refused) {
            EXPECT_EQ(o.failure.record, c.start);
            EXPECT_EQ(o.failure.headerCount, c.path == five ? 5 : 0);
            EXPECT_EQ(o.resumeAt(), 0);
        }
    }
}

TEST(CutRun, AJobWrittenToAfterItsCheckSendsNothing)
{
    // A writer that takes no lock changes the file while the port opens: the field "sim"
    // asks the provider for its device then, which is the moment to change it.
    const QByteArray original = JobBytes(3).record(1, {1, 1}).record(1, {2, 2}).record(1, {3, 3}).bytes;
    struct Case {
        const char* name;
        std::function<void(QFile&)> change; // none: left as it was
    };
    const Case cases[] = {
        {"left as it was", {}},
        {"count made negative", [](QFile& f) { f.seek(0); f.write(JobBytes(-7).bytes); }},
        {"records added and counted",
         [](QFile& f) {
             f.seek(0);
             f.write(JobBytes(5).bytes);
             f.seek(f.size());
             f.write(JobBytes(0).record(1, {8, 8}).record(1, {9, 9}).bytes.mid(4));
         }},
        {"a coordinate changed in place", [](QFile& f) { f.seek(8); f.write(JobBytes(0).bytes); }},
        {"cut short", [](QFile& f) { f.resize(20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobFiles files;
        const QString path = files.write(QStringLiteral("job.bin"), original);
        VirtualCutter cutter;
        ASSERT_TRUE(cutter.start());
        setSimDeviceProvider([&] {
            if (c.change) {
                QFile f(path);
                EXPECT_TRUE(f.open(QIODevice::ReadWrite));
                c.change(f);
            }
            return cutter.devicePath();
        });
        RecordingEvents events;
        CancelToken cancel;
        const Outcome o = CutRun({path, QStringLiteral("sim"), 11.5f, false, shortTimeouts()}, events,
                                 events, cancel).run();
        setSimDeviceProvider({});
        EXPECT_FALSE(g_port.isOpen());
        if (!c.change) {
            EXPECT_TRUE(o.completed());
            EXPECT_EQ(cutter.frameCount(), 3);
            continue;
        }
        EXPECT_EQ(o.status, Outcome::Status::Failed);
        EXPECT_EQ(o.failure.kind, ErrorKind::JobChanged) << o.failure.describe().toStdString();
        EXPECT_EQ(o.failure.describe(), QStringLiteral("The job file %1 changed after it was checked").arg(path));
        EXPECT_EQ(cutter.frameCount(), 0) << "nothing sent";
    }
}

TEST(JobReader, ReadsNothingFromAFileWrittenToWhileGuarded)
{
    JobBytes job(50);
    for (int i = 0; i < 50; ++i)
        job.record(1, {i, i});
    JobFiles files;
    const QString path = files.write(QStringLiteral("job.bin"), job.bytes);
    JobReader reader(64); // a few records a read, so that the file is read again and again
    ASSERT_TRUE(reader.open(path, nullptr));
    reader.guardAgainstChange();
    qint32 count = 0;
    ASSERT_TRUE(reader.readHeader(&count));
    JobRecord r;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(reader.next(r));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(f.size());
        f.write(JobBytes(0).record(1, {99, 99}).bytes.mid(4));
    }
    int more = 0;
    while (reader.next(r))
        ++more;
    EXPECT_TRUE(reader.changeSeen());
    EXPECT_LT(more, 5) << "only what was read before the change";
    EXPECT_LT(r.coords[0], 99);
}
