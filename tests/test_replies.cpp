// A reply split by a pause longer than the line allows between two bytes: the record whose
// reply was cut short is reported as that read leaves it, and the late remainder is never
// read as the start of a later reply, on a serial line and over the network alike.
#include "canceltoken.h"
#include "console.h"
#include "clicommands.h"
#include "cutrun.h"
#include "frame.h"
#include "jobfixture.h"
#include "messages.h"
#include "portlink.h"
#include "ser2net.h"
#include "testsupport.h"
#include "virtualcutter.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {
struct SplitCase {
    int pauseMs;    // over the line's 100 ms gap the read ends there; well under it, it does not
    int afterByte;  // the pause comes after this many bytes of the reply
    int reply;      // 1: the "taken" reply, 2: the "done" reply of the first record
    bool fourValue; // the first record's frame carries four coordinates
    bool network;   // through ser2net (socket://) instead of the pseudo-terminal
    std::string name;
    int delayMs = 0; // the cutter's wait before it answers each frame
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<SplitCase> splitCases()
{
    std::vector<SplitCase> cases;
    for (bool network : {false, true})
        for (bool four : {false, true})
            for (int reply : {1, 2})
                for (int byte : {1, 4, 5, 6, 7})
                    for (int ms : {150, 400, 2000})
                        cases.push_back({ms, byte, reply, four, network,
                                         std::string(network ? "socket" : "pty") +
                                             (four ? "_four_value" : "_two_value") + "_reply" +
                                             std::to_string(reply) + "_after_byte" +
                                             std::to_string(byte) + "_" + std::to_string(ms) + "ms"});
    // A reply in pieces a few milliseconds apart, as a real line delivers it, also when it
    // comes long after its frame: one reply, read whole. (The line's gap is 600 ms in these
    // rows, so that no stall of a busy machine stretches the pause past it.)
    for (bool network : {false, true})
        for (int reply : {1, 2})
            for (int byte : {1, 5})
                for (auto [ms, delay] : {std::pair{5, 1200}, std::pair{20, 0}})
                    cases.push_back({ms, byte, reply, false, network,
                                     std::string(network ? "socket" : "pty") + "_two_value_reply" +
                                         std::to_string(reply) + "_after_byte" + std::to_string(byte) +
                                         "_" + std::to_string(ms) + "ms_after_" + std::to_string(delay) + "ms",
                                     delay});
    return cases;
}

// Four records, the first of the kind under test; the rest are the records after the split.
QByteArray splitJob(bool fourValue)
{
    JobBytes job(4);
    if (fourValue)
        job.record(2, {10, 20, 30, 40});
    else
        job.record(1, {10, 20});
    return job.record(0, {50, 60}).record(3, {1, 2, 3, 4}).record(1, {70, 80}).bytes;
}

// The line's own pause between bytes; a total long enough for the longest pause however
// busy the machine, short enough that a read that waits for nothing fails the test quickly.
LinkTimeouts splitTimeouts()
{
    LinkTimeouts t;
    t.readConstantMs = 8000;
    return t;
}

class SplitReply : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitReply, OnlyThatRecordIsAffectedAndTheRunStaysInStep)
{
    const SplitCase& c = GetParam();
    CutterMode mode;
    mode.paced = true;
    mode.pauseFirst = c.reply;
    mode.pauseAfterByte = c.afterByte;
    mode.pauseMs = c.pauseMs;
    mode.delayMs = c.delayMs;
    VirtualCutter cutter(mode);
    ASSERT_TRUE(cutter.start());
    std::unique_ptr<Ser2Net> server;
    QString port = cutter.devicePath();
    if (c.network) {
        server = std::make_unique<Ser2Net>(port, "tcp");
        port = server->url("socket");
    }
    JobFiles files;
    RecordingEvents events;
    CancelToken cancel;
    LinkTimeouts timeouts = splitTimeouts();
    if (c.pauseMs < 50)
        timeouts.readIntervalMs = 600;
    const Outcome o = CutRun({files.write(QStringLiteral("split.bin"), splitJob(c.fourValue)), port,
                              11.5f, false, timeouts},
                             events, events, cancel)
                          .run();
    ASSERT_EQ(o.status, Outcome::Status::Completed) << o.failure.describe().toStdString();
    ASSERT_EQ(events.replies.size(), 8u);

    // The split reply is what its read delivered: the pause ended it early, unless a machine
    // too busy to see a pause of 150 ms took it whole.
    const qsizetype delivered = events.replies[static_cast<size_t>(c.reply - 1)].size();
    if (c.pauseMs > 150) {
        EXPECT_EQ(delivered, c.afterByte) << "the pause ended the read";
    }
    if (c.pauseMs < 50) {
        EXPECT_EQ(delivered, kReplyBlockSize) << "a short pause is inside the reply";
    }
    const bool statusCame = delivered > kStatusOffset;
    // What came after the pause was dropped as the rest of that reply, unless the discard
    // before the next frame took it first.
    const quint8 code = c.fourValue ? 2 : 1, status = c.reply == 1 ? 0 : 1;
    const quint8 whole[] = {0xFE, 0xFE, 0xFE, 0x68, code, status, quint8(code + status), 0x16};
    const QByteArray rest = delivered < kReplyBlockSize
                                ? QByteArray(reinterpret_cast<const char*>(whole) + delivered,
                                             kReplyBlockSize - delivered)
                                : QByteArray();
    if (c.reply == 1) {
        EXPECT_EQ(events.droppedBytes, rest);
    } else {
        EXPECT_TRUE(events.droppedBytes == rest || events.droppedBytes.isEmpty()) << events.droppedBytes.toHex().toStdString();
    }
    const bool acknowledged = c.reply == 2 || statusCame;
    const bool done = c.reply == 1 || statusCame;
    EXPECT_EQ(o.counts.acknowledged, acknowledged ? 4 : 3);
    // Every record after it was read in step: each reported done, with its tones.
    EXPECT_EQ(o.counts.finished, done ? 4 : 3);
    EXPECT_EQ(o.counts.lastFinished, 4);
    EXPECT_EQ(o.counts.firstUnfinished, done ? 0 : 1);
    for (size_t i = 2; i < 8; ++i)
        EXPECT_EQ(events.replies[i].size(), kReplyBlockSize) << "reply " << i + 1;
    EXPECT_EQ(events.sounded.size(), 8u - !acknowledged - !done);
    // The cutter went on past it: nothing to go on from, and the report names it.
    EXPECT_EQ(o.resumeAt(), 0);
    EXPECT_EQ(exitStatus(o), acknowledged && done ? kExitOk : kExitUnacknowledged);
    if (!(acknowledged && done)) {
        EXPECT_EQ(o.counts.unconfirmedPassed(), 1);
    }
    QByteArray written;
    for (const auto& f : events.written)
        written += f;
    EXPECT_EQ(cutter.receivedBytes(), written) << "every frame went out once, whole";
}

INSTANTIATE_TEST_SUITE_P(Table, SplitReply, ::testing::ValuesIn(splitCases()),
                         [](const auto& info) { return info.param.name; });

// Thousands of records with a pause in every fiftieth reply, after its status byte: every
// record is done, and the run ends as if nothing had happened.
TEST(SplitReplies, ALongRunWithPausesEndsClean)
{
    CutterMode mode;
    mode.pauseFirst = 50;
    mode.pauseEvery = 50;
    mode.pauseAfterByte = 7;
    mode.pauseMs = 150;
    mode.record = false;
    VirtualCutter cutter(mode);
    ASSERT_TRUE(cutter.start());
    constexpr qint32 kRecords = 5000;
    JobBytes job(kRecords);
    for (qint32 i = 0; i < kRecords; ++i)
        job.record(i % 3 ? 1 : 2, i % 3 ? std::initializer_list<qint32>{i, -i}
                                         : std::initializer_list<qint32>{i, 1, -i, 2});
    JobFiles files;
    LinkEvents events;
    SilentBeeper beeper;
    CancelToken cancel;
    const Outcome o = CutRun({files.write(QStringLiteral("soak.bin"), job.bytes), cutter.devicePath(),
                              11.5f, false, splitTimeouts()},
                             events, beeper, cancel)
                          .run();
    EXPECT_EQ(exitStatus(o), kExitOk) << OperatorText::faults(o).toStdString();
    EXPECT_EQ(o.counts.finished, kRecords);
    EXPECT_EQ(o.counts.acknowledged, kRecords);
    EXPECT_EQ(cutter.frameCount(), kRecords);
}
} // namespace

// A command that ends on a reply cut short leaves its rest on the line, to come after the
// next command has opened the port and cleared it: that command reads its own reply.
TEST(SplitReplies, TheNextCommandReadsItsOwnReply)
{
    for (bool network : {false, true}) {
        SCOPED_TRACE(network ? "socket" : "pty");
        CutterMode mode;
        mode.pauseFirst = 1;
        mode.pauseAfterByte = 5;
        mode.pauseMs = 400;
        VirtualCutter cutter(mode);
        ASSERT_TRUE(cutter.start());
        std::unique_ptr<Ser2Net> server;
        QString port = cutter.devicePath();
        if (network) {
            server = std::make_unique<Ser2Net>(port, "tcp");
            port = server->url("socket");
        }
        CancelToken cancel;
        RecordingEvents first, second;
        EXPECT_FALSE(SendConsoleCommand(kSetOrigin, port, first, first, cancel, splitTimeouts()).acknowledged());
        const Outcome next = SendConsoleCommand(kChangeSheet, port, second, second, cancel, splitTimeouts());
        EXPECT_TRUE(next.acknowledged()) << second.droppedBytes.toHex(' ').toStdString();
        ASSERT_EQ(second.replies.size(), 1u);
        EXPECT_EQ(second.replies[0], bytesFromHex("FE FE FE 68 0E 00 16"));
    }
}
