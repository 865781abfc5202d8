// The size field's parser against arbitrary text.
#include "size.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#define REQUIRE(x) ((x) ? (void)0 : (std::fprintf(stderr, "violated: %s\n", #x), std::abort()))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                           static_cast<qsizetype>(size));
    const SizeInput in = parseSize(text);
    const bool inRange = in.value >= kMinSize && in.value <= kMaxSize;
    switch (in.status) {
    case SizeInput::Status::Ok:
        REQUIRE(inRange);
        break;
    case SizeInput::Status::OutOfRange:
        REQUIRE(!inRange);
        break;
    case SizeInput::Status::NotANumber:
        break;
    }
    REQUIRE(sizeMessage(in).isEmpty() == in.ok());
    if (in.ok()) {
        // What the field shows reads back as (nearly) the same size.
        const SizeInput again = parseSize(formatSize(in.value));
        REQUIRE(again.ok());
        REQUIRE(std::fabs(again.value - in.value) <= 1e-5f * in.value);
        const double s = scaleFactor(in.value);
        REQUIRE(s > 0.08 && s <= 1.0);
    }
    return 0;
}
