// Every way the cutter or the port can misbehave, against a cut run and a console command:
// what reached the line, which tones sounded, how it ended, and that the port is free again.
#include "canceltoken.h"
#include "console.h"
#include "cutrun.h"
#include "frame.h"
#include "jobfixture.h"
#include "portlink.h"
#include "testsupport.h"
#include "virtualcutter.h"

#include <gtest/gtest.h>
#include <memory>
#include <utility>

namespace {
using Tones = std::vector<std::pair<int, int>>;
using Status = Outcome::Status;

enum class PortFault { None, Gone, Busy };

struct FaultCase {
    const char* name;
    CutterMode mode;
    PortFault port = PortFault::None;
    Status cutStatus = Status::Completed;
    ErrorKind cutError = ErrorKind::Stopped; // when not Completed
    Tones cutTones;
    Status consoleStatus = Status::Completed;
    bool acknowledged = false;
    LinkTimeouts timeouts = shortTimeouts();
};

// Each read waits 600 + 10 a byte ms: 680 ms for a reply block.
LinkTimeouts roomyTimeouts()
{
    LinkTimeouts t = shortTimeouts();
    t.readConstantMs = 600;
    return t;
}

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// The job every case cuts, at size 11.5 so coordinates go out unchanged.
const std::pair<quint8, int> kJobFrames[] = {{1, 2000}, {2, 3000}, {0, 2000}};
QByteArray faultJob()
{
    return JobBytes(3).record(1, {10, 20}).record(2, {1, 2, 3, 4}).record(0, {30, 40}).bytes;
}

// The tones a cutter's reply stream gives when the host reads it as two 8-byte blocks:
// each block is the garbage, then the first k bytes of FE FE FE 68 code status x 16. The
// run's first reply is read from its own first byte, what came before it dropped; the rest as
// they come.
Tones tonesFromStream(int k, const QByteArray& garbage)
{
    Tones tones;
    bool first = true;
    for (auto [code, hz] : kJobFrames) {
        QByteArray stream;
        for (quint8 status : {0, 1}) {
            QByteArray block = bytesFromHex("FE FE FE 68");
            block += char(code);
            block += char(status);
            block += char(code + status);
            block += char(0x16);
            stream += garbage + block.left(k);
        }
        if (std::exchange(first, false))
            stream.remove(0, garbage.size());
        const QByteArray first = stream.left(8), second = stream.mid(8, 8);
        if (first.size() > 5 && first[5] == 0)
            tones.emplace_back(hz, 10);
        if (second.size() > 5 && second[5] == 1)
            tones.emplace_back(hz, 10);
    }
    return tones;
}

CutterMode mode(std::function<void(CutterMode&)> set)
{
    CutterMode m;
    set(m);
    return m;
}

std::vector<FaultCase> faultCases()
{
    const Tones all{{2000, 10}, {2000, 10}, {3000, 10}, {3000, 10}, {2000, 10}, {2000, 10}};
    std::vector<FaultCase> cases = {
        {"normal", {}, PortFault::None, Status::Completed, ErrorKind::Stopped, all,
         Status::Completed, true},
        {"silent", mode([](CutterMode& m) { m.reply = CutterMode::Reply::Silent; }),
         PortFault::None, Status::Completed, ErrorKind::Stopped, {}, Status::Completed, false},
        {"silent_from_record_1", mode([](CutterMode& m) { m.silentFrom = 1; }), PortFault::None,
         Status::Completed, ErrorKind::Stopped, {{2000, 10}, {2000, 10}}, Status::Completed, true},
        {"refuse", mode([](CutterMode& m) { m.reply = CutterMode::Reply::Refuse; }),
         PortFault::None, Status::Completed, ErrorKind::Stopped,
         {{2000, 10}, {3000, 10}, {2000, 10}}, Status::Completed, false},
        // Misaligned replies: after a command's first reply, which begins at its preamble, the
        // bytes the host reads at offset 5 are not status bytes.
        {"garbage_before_replies", mode([](CutterMode& m) { m.garbage = bytesFromHex("00 FF"); }),
         PortFault::None, Status::Completed, ErrorKind::Stopped,
         tonesFromStream(8, bytesFromHex("00 FF")), Status::Completed, true},
        // Replies that come after their read gave up: never taken for a later frame's. With
        // reads of 680 ms, 1020 ms puts the reply in the middle of the frame's second read,
        // a third of a second from either end, so a busy machine does not move it.
        {"reply_after_the_time_out", mode([](CutterMode& m) { m.delayMs = 1020; }),
         PortFault::None, Status::Completed, ErrorKind::Stopped, {}, Status::Completed, false,
         roomyTimeouts()},
        {"hang_up_at_frame_0", mode([](CutterMode& m) { m.hangUpAfter = 0; }), PortFault::None,
         Status::Failed, ErrorKind::LineFailed, {}, Status::Failed, false},
        {"hang_up_at_frame_1", mode([](CutterMode& m) { m.hangUpAfter = 1; }), PortFault::None,
         Status::Failed, ErrorKind::LineFailed, {{2000, 10}, {2000, 10}}, Status::Completed, true},
        {"device_gone_before_open", {}, PortFault::Gone, Status::Failed,
         ErrorKind::CannotOpenPort, {}, Status::Failed, false},
        {"port_busy", {}, PortFault::Busy, Status::Failed, ErrorKind::CannotOpenPort, {},
         Status::Failed, false},
    };
    static std::vector<std::string> shortNames;
    for (int k = 0; k <= 7; ++k) {
        shortNames.push_back("reply_cut_to_" + std::to_string(k) + "_bytes");
        cases.push_back({shortNames.back().c_str(), mode([k](CutterMode& m) { m.shortReply = k; }),
                         PortFault::None, Status::Completed, ErrorKind::Stopped,
                         tonesFromStream(k, {}), Status::Completed, k >= 6});
    }
    return cases;
}

class Faults : public ::testing::TestWithParam<FaultCase> {
protected:
    // A cutter in the case's mode; made anew when the last one hung up or was taken away.
    QString device()
    {
        if (!m_cutter || m_cutter->hungUp() || m_cutter->devicePath().isEmpty() || m_gone) {
            m_cutter = std::make_unique<VirtualCutter>(GetParam().mode);
            EXPECT_TRUE(m_cutter->start());
            m_gone = false;
        }
        return m_cutter->devicePath();
    }
    // Applies the port fault; returns the field to use.
    QString faultyField()
    {
        const QString path = device();
        if (GetParam().port == PortFault::Gone) {
            m_cutter->stop();
            m_gone = true;
        } else if (GetParam().port == PortFault::Busy) {
            m_holder.open(resolvePortName(path));
        }
        return path;
    }
    void clearFault() { m_holder.close(); }
    // Nothing half-sent: the line carried exactly the frames written, whole.
    void expectWholeFrames(const RecordingEvents& events)
    {
        QByteArray written;
        for (const auto& f : events.written)
            written += f;
        if (GetParam().port == PortFault::None) {
            EXPECT_EQ(m_cutter->receivedBytes(), written);
        } else {
            EXPECT_TRUE(written.isEmpty());
        }
    }
    // The next command opens the port again.
    void expectNextCommandOpens()
    {
        RecordingEvents events;
        CancelToken cancel;
        const Outcome next =
            SendConsoleCommand(kSetOrigin, device(), events, events, cancel, shortTimeouts());
        EXPECT_NE(next.failure.kind, ErrorKind::CannotOpenPort) << next.failure.describe().toStdString();
        EXPECT_EQ(events.written.size(), 1u);
    }

    std::unique_ptr<VirtualCutter> m_cutter;
    SerialLink m_holder;
    bool m_gone = false;
    JobFiles m_files;
};

TEST_P(Faults, CutRun)
{
    const FaultCase& c = GetParam();
    const QString job = m_files.write(QStringLiteral("job.bin"), faultJob());
    RecordingEvents events;
    CancelToken cancel;
    const Outcome o =
        CutRun({job, faultyField(), 11.5f, false, c.timeouts}, events, events, cancel).run();
    EXPECT_EQ(o.status, c.cutStatus);
    if (c.cutStatus != Status::Completed) {
        EXPECT_EQ(o.failure.kind, c.cutError) << o.failure.describe().toStdString();
    }
    EXPECT_EQ(events.sounded, c.cutTones);
    expectWholeFrames(events);
    EXPECT_FALSE(g_port.isOpen());
    clearFault();
    expectNextCommandOpens();
}

TEST_P(Faults, ConsoleCommand)
{
    const FaultCase& c = GetParam();
    RecordingEvents events;
    CancelToken cancel;
    const Outcome o =
        SendConsoleCommand(kChangeSheet, faultyField(), events, events, cancel, c.timeouts);
    EXPECT_EQ(o.status, c.consoleStatus) << o.failure.describe().toStdString();
    EXPECT_EQ(o.acknowledged(), c.acknowledged);
    const Tones expected = c.acknowledged ? Tones{{2000, 100}} : Tones{};
    EXPECT_EQ(events.sounded, expected);
    expectWholeFrames(events);
    EXPECT_FALSE(g_port.isOpen());
    clearFault();
    expectNextCommandOpens();
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::ValuesIn(faultCases()),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
