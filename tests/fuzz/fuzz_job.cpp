// The job reader and its check against arbitrary files. The first byte picks the reader's
// chunk size, so small inputs still cross its buffer edges.
#include "jobreader.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#define REQUIRE(x) ((x) ? (void)0 : (std::fprintf(stderr, "violated: %s\n", #x), std::abort()))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const qint64 chunk = 20 + data[0] % 64;
    ++data;
    --size;
    static const int fd = memfd_create("job", 0);
    REQUIRE(fd >= 0);
    REQUIRE(ftruncate(fd, 0) == 0);
    REQUIRE(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);

    JobReader reader(chunk);
    REQUIRE(reader.open(path, nullptr));
    const JobCheck check = checkJob(reader);
    REQUIRE(check.fileSize == static_cast<qint64>(size));
    REQUIRE(check.endOffset <= check.fileSize);
    REQUIRE(check.trailingBytes == (check.ok() ? check.fileSize - check.endOffset : 0));
    REQUIRE(check.completeRecords <= std::max<qint64>(check.count, 0));
    REQUIRE((check.verdict == JobCheck::Verdict::CountInvalid) == (check.count < 0));

    // Walking the records one by one must agree with the check.
    qint32 count = 0;
    if (!reader.readHeader(&count) || count <= 0)
        return 0;
    JobRecord r;
    qint64 walked = 0;
    while (walked < count && reader.next(r)) {
        REQUIRE(r.code == (r.codeWord & 0xFF));
        REQUIRE(r.coordinateCount == coordinateCount(codeClass(r.code)));
        ++walked;
    }
    REQUIRE(walked == check.completeRecords);
    REQUIRE(reader.offset() == check.endOffset);
    return 0;
}
