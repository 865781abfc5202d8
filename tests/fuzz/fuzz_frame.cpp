// The virtual cutter's frame parser against arbitrary byte streams.
#include "frame.h"
#include "frameparser.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#define REQUIRE(x) ((x) ? (void)0 : (std::fprintf(stderr, "violated: %s\n", #x), std::abort()))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FrameParser parser;
    ReceivedFrame f;
    for (size_t i = 0; i < size; ++i) {
        if (!parser.feed(data[i], f))
            continue;
        REQUIRE(f.size == 7 + 4 * f.coordinateCount);
        REQUIRE(f.raw[0] == 0xFE && f.raw[1] == 0xFE && f.raw[2] == 0xFE && f.raw[3] == 0x68);
        REQUIRE(f.code == f.raw[4]);
        REQUIRE(f.coordinateCount == coordinateCount(codeClass(f.code)));
        std::vector<qint32> coords;
        for (int c = 0; c < f.coordinateCount; ++c)
            coords.push_back(f.coordinate(c));
        // A frame is valid exactly when the builder would have sent the same bytes.
        const Frame rebuilt = buildFrame(f.code, coords);
        const bool same = rebuilt.view() == QByteArrayView(f.raw.data(), f.size);
        REQUIRE(f.valid == same);
    }
    return 0;
}
