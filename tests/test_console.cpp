/*
 * Runs SendConsoleCommand against a VirtualCutter reached through its device path and compares
 * three views of each command: the returned Outcome, what RecordingEvents noted, and the bytes the
 * cutter received. The cases cover replies, port errors, a dropped line and a stop. The commands
 * share the global g_port, so several tests also check that it is closed again afterwards.
 */
#include "canceltoken.h"
#include "console.h"
#include "portlink.h"
#include "testsupport.h"
#include "virtualcutter.h"

#include <gtest/gtest.h>

namespace {
struct ConsoleCase {
    const char* name;
    CutterMode mode;
    const char* reply;
    bool acknowledged;
};

// A shortReply of -1 leaves the reply whole; 5 lets only offsets 0 to 4 through.
CutterMode modeOf(CutterMode::Reply reply, int shortReply = -1)
{
    CutterMode m;
    m.reply = reply;
    m.shortReply = shortReply;
    return m;
}
} // namespace

TEST(Console, RepliesDecideTheAcknowledgement)
{
    // The byte at offset 5 decides: 00 acknowledges, 01 refuses.
    const ConsoleCase cases[] = {
        {"acknowledged", modeOf(CutterMode::Reply::Normal), "FE FE FE 68 0C 00 16", true},
        {"refused", modeOf(CutterMode::Reply::Refuse), "FE FE FE 68 0C 01 16", false},
        // Offset 5 never came: what the buffer held there must not count.
        {"short", modeOf(CutterMode::Reply::Normal, 5), "FE FE FE 68 0C", false},
        {"silent", modeOf(CutterMode::Reply::Silent), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualCutter cutter(c.mode);
        ASSERT_TRUE(cutter.start());
        RecordingEvents events;
        CancelToken cancel;
        const Outcome outcome = SendConsoleCommand(kSetOrigin, cutter.devicePath(), events,
                                                   events, cancel, shortTimeouts());
        // Completed is not the same as acknowledged: a refused or unanswered command still
        // completes.
        EXPECT_TRUE(outcome.completed());
        EXPECT_EQ(outcome.acknowledged(), c.acknowledged);
        ASSERT_EQ(events.written.size(), 1u);
        // The byte before 16 is the low byte of the sum of code and data; with no data it repeats
        // the code, here 0C.
        EXPECT_EQ(events.written[0], bytesFromHex("FE FE FE 68 0C 0C 16"));
        EXPECT_EQ(cutter.receivedBytes(), events.written[0]);
        // Silence is still reported as one reply, an empty one.
        ASSERT_EQ(events.replies.size(), 1u);
        EXPECT_EQ(events.replies[0], bytesFromHex(c.reply));
        EXPECT_EQ(events.acknowledgements, c.acknowledged ? 1 : 0);
        using Tones = std::vector<std::pair<int, int>>;
        const Tones expected = c.acknowledged ? Tones{{2000, 100}} : Tones{};
        EXPECT_EQ(events.sounded, expected);
        EXPECT_FALSE(g_port.isOpen());
    }
}

TEST(Console, EachButtonSendsItsCode)
{
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    CancelToken cancel;
    for (quint8 code : {kChangeSheet, kSetOrigin, kResetRelay}) {
        RecordingEvents events;
        EXPECT_TRUE(SendConsoleCommand(code, cutter.devicePath(), events, events, cancel)
                        .acknowledged());
    }
    // The cutter's bytes accumulate over the three commands, so this also proves their order and
    // that nothing extra was sent.
    EXPECT_EQ(cutter.receivedBytes(),
              bytesFromHex("FE FE FE 68 0E 0E 16 FE FE FE 68 0C 0C 16 FE FE FE 68 0D 0D 16"));
}

TEST(Console, PortProblemsEndTheCommandBeforeAnythingIsSent)
{
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    SerialLink holder; // someone else has the port
    holder.open(resolvePortName(cutter.devicePath()));
    // Shared by all three fields, so the final check that nothing was written covers every
    // attempt.
    RecordingEvents events;
    CancelToken cancel;
    for (const QString& field : {cutter.devicePath(), QString(), QStringLiteral(" 2")}) {
        const Outcome outcome =
            SendConsoleCommand(kSetOrigin, field, events, events, cancel, shortTimeouts());
        EXPECT_EQ(outcome.status, Outcome::Status::Failed);
        EXPECT_EQ(outcome.failure.kind, ErrorKind::CannotOpenPort);
        EXPECT_EQ(outcome.failure.name, resolvePortName(field).display());
    }
    EXPECT_TRUE(events.written.empty());
    EXPECT_EQ(cutter.frameCount(), 0);
}

TEST(Console, HangUpFailsAndTheNextCommandOpensAgain)
{
    CutterMode mode;
    // With 0 the line drops at the first frame, after the port has opened, hence LineFailed and
    // not CannotOpenPort.
    mode.hangUpAfter = 0;
    VirtualCutter cutter(mode);
    ASSERT_TRUE(cutter.start());
    RecordingEvents events;
    CancelToken cancel;
    Outcome outcome = SendConsoleCommand(kResetRelay, cutter.devicePath(), events, events,
                                         cancel, shortTimeouts());
    EXPECT_EQ(outcome.status, Outcome::Status::Failed);
    EXPECT_EQ(outcome.failure.kind, ErrorKind::LineFailed);
    EXPECT_FALSE(g_port.isOpen());
    EXPECT_TRUE(events.sounded.empty());

    VirtualCutter fresh;
    ASSERT_TRUE(fresh.start());
    outcome = SendConsoleCommand(kResetRelay, fresh.devicePath(), events, events, cancel);
    EXPECT_TRUE(outcome.acknowledged());
}

TEST(Console, StopEndsTheWaitForASilentCutter)
{
    VirtualCutter cutter(modeOf(CutterMode::Reply::Silent));
    ASSERT_TRUE(cutter.start());
    RecordingEvents events;
    CancelToken cancel;
    // Waiting for the frame first puts the stop inside the reply wait, not before the write.
    std::thread stopper([&] {
        cutter.waitForFrames(1, 5000);
        cancel.request();
    });
    const Outcome outcome =
        SendConsoleCommand(kSetOrigin, cutter.devicePath(), events, events, cancel);
    // Join before leaving the scope: the thread uses cutter and cancel by reference, and
    // destroying a joinable std::thread terminates the program.
    stopper.join();
    EXPECT_EQ(outcome.status, Outcome::Status::Stopped);
    EXPECT_EQ(events.written.size(), 1u) << "the frame went out whole before the stop";
    EXPECT_FALSE(g_port.isOpen());
}
