#include "frame.h"
#include "frameparser.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <vector>

namespace {
struct FrameCase {
    quint8 code;
    std::vector<qint32> coords;
    const char* bytes;
};

const FrameCase kFrames[] = {
    {14, {}, "FE FE FE 68 0E 0E 16"}, // Change Sheet
    {12, {}, "FE FE FE 68 0C 0C 16"}, // Set Origin
    {13, {}, "FE FE FE 68 0D 0D 16"}, // Reset Relay
    {1, {100, 200}, "FE FE FE 68 01 64 00 00 00 C8 00 00 00 2D 16"},
    // Negative values are two's complement little-endian; the checksum wraps modulo 256.
    {0, {-1, -86}, "FE FE FE 68 00 FF FF FF FF AA FF FF FF A3 16"},
    {2, {1, 2, 3, 0x7FFFFFFF},
     "FE FE FE 68 02 01 00 00 00 02 00 00 00 03 00 00 00 FF FF FF 7F 84 16"},
};
} // namespace

TEST(Frame, BuildsTheBytesOnTheWire)
{
    for (const auto& c : kFrames) {
        const Frame f = buildFrame(c.code, c.coords);
        EXPECT_EQ(f.view().toByteArray(), bytesFromHex(c.bytes)) << "code " << int(c.code);
        EXPECT_EQ(hexBytes(f.view()), QString::fromLatin1(c.bytes));
    }
}

TEST(Frame, ParserReadsBackWhatTheBuilderWrote)
{
    FrameParser parser;
    for (const auto& c : kFrames) {
        // Noise and an extra FE before the preamble must not disturb the sync.
        QByteArray stream = bytesFromHex("00 68 FE FE 16 FE") + bytesFromHex(c.bytes);
        ReceivedFrame frame;
        int found = 0;
        for (char b : stream)
            found += parser.feed(static_cast<quint8>(b), frame);
        ASSERT_EQ(found, 1);
        EXPECT_TRUE(frame.valid);
        EXPECT_EQ(frame.code, c.code);
        ASSERT_EQ(frame.coordinateCount, static_cast<int>(c.coords.size()));
        for (int i = 0; i < frame.coordinateCount; ++i)
            EXPECT_EQ(frame.coordinate(i), c.coords[static_cast<size_t>(i)]);
    }
}

TEST(Frame, ParserFlagsBadChecksumAndEndByte)
{
    for (const char* bad : {"FE FE FE 68 0C 0D 16", "FE FE FE 68 0C 0C 17",
                            "FE FE FE 68 01 64 00 00 00 C8 00 00 00 2E 16"}) {
        FrameParser parser;
        ReceivedFrame frame;
        int found = 0;
        for (char b : bytesFromHex(bad))
            found += parser.feed(static_cast<quint8>(b), frame);
        ASSERT_EQ(found, 1) << bad;
        EXPECT_FALSE(frame.valid) << bad;
    }
}

// The log and the virtual cutter's record describe a frame only when it is whole and right to
// the last byte; anything else is "malformed", never read as the code it seems to carry.
TEST(Frame, OnlyAWholeRightFrameIsDescribed)
{
    const struct {
        const char* bytes;
        const char* described;
    } cases[] = {
        {"FE FE FE 68 01 64 00 00 00 C8 00 00 00 2D 16", "code 1 (100, 200)"},
        {"FE FE FE 68 0C 0C 16", "code 12"},
        {"FE FE FE 68 01 64 00 00 00 C8 00 00 00 2E 16", "malformed"}, // checksum
        {"FE FE FE 68 0C 0C 17", "malformed"},                         // end byte
        {"FE FE FF 68 0C 0C 16", "malformed"},                         // preamble
        {"FE FE FE 68 01 64 00 00 00 C8 00 00 16", "malformed"},       // too short for its code
        {"FE FE FE 68 0C 0C 16 16", "malformed"},                      // too long
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeFrame(bytesFromHex(c.bytes)), QString::fromLatin1(c.described)) << c.bytes;
}

TEST(Frame, EveryCodeByteHasAClass)
{
    int two = 0, four = 0;
    for (int code = 0; code < 256; ++code) {
        const CodeClass c = codeClass(static_cast<quint8>(code));
        two += c == CodeClass::TwoValue;
        four += c == CodeClass::FourValue;
    }
    EXPECT_EQ(two, 6);
    EXPECT_EQ(four, 6);
    EXPECT_EQ(codeClass(32), CodeClass::Skipped);
    EXPECT_EQ(codeClass(33), CodeClass::TwoValue);
    EXPECT_EQ(codeClass(35), CodeClass::FourValue);
    EXPECT_EQ(codeClass(0xFF), CodeClass::Skipped);
}
