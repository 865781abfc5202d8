// The job's picture against arbitrary files: the first byte picks the size, the second a
// view to clip to (0: the whole job). Every point must land in a cell that its record, or a
// later one, has drawn.
#include "jobgeometry.h"
#include "jobpicture.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#define REQUIRE(x) ((x) ? (void)0 : (std::fprintf(stderr, "violated: %s\n", #x), std::abort()))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const float jobSize = 1.0f + (data[0] % 106) / 10.0f; // 1 to 11.5
    const int viewPick = data[1];
    data += 2;
    size -= 2;
    static const int fd = memfd_create("job", 0);
    REQUIRE(fd >= 0);
    REQUIRE(ftruncate(fd, 0) == 0);
    REQUIRE(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));

    PictureRequest request;
    request.path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    request.size = jobSize;
    request.area = QSize(64 + viewPick % 7 * 50, 48 + viewPick % 5 * 40);
    if (viewPick) // a view somewhere about the origin, from a sixteenth of a unit to 2^32 a pixel
        request.view = {double((viewPick % 13) - 6) * 1000, double((viewPick % 11) - 5) * 1000,
                        std::ldexp(1.0, viewPick % 37 - 4)};
    const PicturePtr picture = buildPicture(request);
    REQUIRE(picture);
    if (!picture->drawable())
        return 0;

    JobReader reader;
    REQUIRE(reader.open(request.path, nullptr));
    const PathRaster& r = picture->raster;
    qint64 points = 0;
    walkPoints(reader, jobSize, [&](qint64 record, quint8 code, qint32 x, qint32 y) {
        ++points;
        REQUIRE(x >= picture->minX && x <= picture->maxX);
        REQUIRE(y >= picture->minY && y <= picture->maxY);
        const qint64 cx = (x - r.originX()) >> r.shift(), cy = (y - r.originY()) >> r.shift();
        const bool inside = cx >= 0 && cx < r.width() && cy >= 0 && cy < r.height();
        REQUIRE(inside || !request.view.isNull());
        if (inside)
            REQUIRE(r.at(int(cx), int(cy)) >=
                    PathRaster::cellValue(record, codeClass(code) == CodeClass::FourValue));
        return true;
    });
    REQUIRE(points == picture->points);
    return 0;
}
