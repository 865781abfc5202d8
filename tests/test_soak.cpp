// A long run with no pacing: every frame arrives in order and byte-exact, memory stays flat.
#include "canceltoken.h"
#include "cutrun.h"
#include "frame.h"
#include "jobfixture.h"
#include "virtualcutter.h"

#include <QFile>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {
// With i % 3 picking the code, 200,000 records give 66,667 of code 1, 66,667 of code 3 and 66,666
// of code 7, so 133,334 frames are expected.
constexpr int kRecords = 200'000;

// The key carries its colon so that the prefix match picks one field. std::stod skips the padding
// after it and stops at the unit. No matching line gives 0.
double statusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::strlen(key)));
    return 0;
}

// Counts the calling thread alone, so work done on other threads is left out of the host's figure.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Chains: hashing frame after frame, passing h along, equals hashing their concatenation, so order
// matters as well as content. The cast to quint8 keeps a negative char from spreading its sign
// into the upper bits.
quint64 fnv(quint64 h, QByteArrayView bytes)
{
    for (char b : bytes)
        h = (h ^ static_cast<quint8>(b)) * 1099511628211ull;
    return h;
}

// Spreads values over -1000000..1000000; coord(1, 1) is 112648 - 1000000 = -887352. The sum is
// plain int arithmetic: it stays below 2^31 for 200,000 records, but would overflow from about
// 271,000.
qint32 coord(int i, int k)
{
    return static_cast<qint32>((i * 7919 + k * 104729) % 2000001 - 1000000);
}

class SoakEvents : public LinkEvents {
public:
    void remaining(qint64 count, qint64 total) override
    {
        // An exact match, so the sample is taken at one count: a total of 200,000 gives 180,000.
        // Were that count never reported, the baseline would stay 0 and the growth check would see
        // the whole resident size.
        if (count == total - total / 10)
            rssAtTenPercentKb = statusKb("VmRSS:");
    }
    // A block of another size adds nothing, so a short reply shows up in the final total.
    void replyRead(QByteArrayView bytes) override { replies += bytes.size() == kReplyBlockSize; }
    double rssAtTenPercentKb = 0;
    qint64 replies = 0;
};
} // namespace

TEST(Soak, TwoHundredThousandRecords)
{
    // Codes 1 (two values), 3 (four values) and 7 (skipped) in turn; the expected stream is
    // built from the same numbers, straight from the generator.
    JobBytes job(kRecords);
    quint64 expected = 14695981039346656037ull;
    qint64 frames = 0;
    for (int i = 0; i < kRecords; ++i) {
        switch (i % 3) {
        case 0: {
            const std::vector<qint32> c{coord(i, 0), coord(i, 1)};
            job.record(1, {c[0], c[1]});
            expected = fnv(expected, buildFrame(1, c).view());
            ++frames;
            break;
        }
        case 1: {
            const std::vector<qint32> c{coord(i, 0), coord(i, 1), coord(i, 2), coord(i, 3)};
            job.record(3, {c[0], c[1], c[2], c[3]});
            expected = fnv(expected, buildFrame(3, c).view());
            ++frames;
            break;
        }
        default:
            job.record(7);
        }
    }
    JobFiles files;
    const QString path = files.write(QStringLiteral("soak.bin"), job.bytes);
    // Given back before the run, so that releasing it later cannot hide growth between the two
    // memory readings.
    job.bytes.clear();
    job.bytes.squeeze();

    CutterMode mode;
    mode.record = false;
    VirtualCutter cutter(mode);
    ASSERT_TRUE(cutter.start());
    SoakEvents events;
    SilentBeeper beeper;
    CancelToken cancel;
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    const Outcome o = CutRun({path, cutter.devicePath(), 11.5f, false, {}}, events, beeper, cancel).run();
    const double cpu = threadCpuSeconds() - cpuStart;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // Read before the checks below can allocate anything.
    const double endRssKb = statusKb("VmRSS:");

    ASSERT_TRUE(o.completed()) << o.failure.describe().toStdString();
    EXPECT_EQ(o.counts.sent, frames);
    EXPECT_EQ(o.counts.unacknowledged(), 0);
    // Two reply blocks for each frame: 266,668 here.
    EXPECT_EQ(events.replies, 2 * frames);
    // Waiting comes first, so that the count and checksum are read after the last frame has
    // arrived.
    ASSERT_TRUE(cutter.waitForFrames(static_cast<int>(frames), 5000));
    EXPECT_EQ(cutter.frameCount(), frames);
    EXPECT_EQ(cutter.receivedChecksum(), expected) << "frames lost, reordered or altered";
    // Flat: no more than a few pages of growth between 10 % and the end.
    EXPECT_LT(endRssKb - events.rssAtTenPercentKb, 2048.0);

    // The high-water mark covers the whole process, building the job included, so it is printed
    // but not checked.
    const double peakMb = statusKb("VmHWM:") / 1024.0;
    std::printf("soak: %d records, %lld frames in %.1f s; host %.1f us CPU a record, "
                "%.1f us wall a record; peak RSS %.1f MB, growth after 10 %%: %.0f kB\n",
                kRecords, static_cast<long long>(frames), wall, cpu * 1e6 / kRecords,
                wall * 1e6 / kRecords, peakMb, endRssKb - events.rssAtTenPercentKb);
    RecordProperty("host_cpu_us_per_record", std::to_string(cpu * 1e6 / kRecords));
    RecordProperty("peak_rss_mb", std::to_string(peakMb));
}
