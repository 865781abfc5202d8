#pragma once

#include "frame.h"

#include <QFile>
#include <QString>
#include <array>
#include <utility>
#include <vector>

// One cut record as the file holds it.
struct JobRecord {
    quint32 codeWord = 0; // only its low byte is the code
    quint8 code = 0;
    CodeClass codeClass = CodeClass::Skipped;
    int coordinateCount = 0;
    qint32 coords[4] = {};
    qint64 offset = 0; // of the code word in the file
};

// Streams a job file: a signed 32-bit little-endian count N, then N records of a code word and
// the 0, 2 or 4 coordinates of its class. Memory stays constant whatever the file's size.
class JobReader {
public:
    static constexpr qint64 kDefaultChunk = 1 << 18;
    // chunk: bytes fetched from the file at a time; at least one whole record (20 bytes).
    explicit JobReader(qint64 chunk = kDefaultChunk);
    // A regular file only (never a FIFO, a terminal, a device or a folder), named by the
    // system's path exactly as typed, read-only and under a shared lock while it is open;
    // false with the reason otherwise. Never waits.
    bool open(const QString& path, QString* error);
    // The last open failed because there is no such file.
    bool missing() const { return m_missing; }
    qint64 fileSize() const { return m_fileSize; }
    // From now on, before each read from the file, makes sure the file is still as it is now
    // (same size, not written to since); a file that changed is not read again: reads end
    // there, and changeSeen() says why. A writer that takes no lock is caught this way.
    void guardAgainstChange();
    bool changeSeen() const { return m_changeSeen; }

    // Goes back to the start and reads the header; false when the file is shorter than 4 bytes.
    bool readHeader(qint32* count);
    // The next record; false when the file ends before the record is complete.
    bool next(JobRecord& record);
    // Where the next record would start.
    qint64 offset() const { return m_base + m_pos; }

    // The buffered bytes from the read position on, topped up from the file when fewer than
    // need are buffered. Fewer than need come back only at the end of the file.
    std::pair<const uchar*, qint64> window(qint64 need);
    void consume(qint64 n) { m_pos += n; }

private:
    QFile m_file;
    qint64 m_chunk;
    struct Stamp {
        qint64 size = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp() const;
    Stamp m_guard;
    bool m_guarded = false;
    bool m_changeSeen = false;
    bool m_missing = false;
    std::vector<uchar> m_buffer;
    qint64 m_fileSize = 0;
    qint64 m_base = 0; // file offset of m_buffer[0]
    qint64 m_pos = 0;  // read position in m_buffer
    qint64 m_len = 0;  // valid bytes in m_buffer
};

// What a walk over the whole job found, before anything is sent.
struct JobCheck {
    enum class Verdict { Empty, Complete, Incomplete, CountInvalid };
    Verdict verdict = Verdict::Empty;
    qint32 count = 0;            // the header's N (0 when the header is missing)
    qint64 completeRecords = 0;  // complete records among the first N
    qint64 endOffset = 0;        // just after the last complete record (4 after the header)
    qint64 fileSize = 0;
    qint64 trailingBytes = 0;    // after the N-th record; never interpreted
    bool ok() const { return verdict == Verdict::Empty || verdict == Verdict::Complete; }
    // A job that checks out refuses a run from record start unless start is 1, every job's
    // start (an empty one's too), or one of its records.
    bool refusesStart(qint64 start) const { return ok() && start != 1 && (start < 1 || start > count); }
};

// On a lambda that runs for every record of a job: inlined into the walk, its captures stay in
// registers.
#if defined(__GNUC__)
#define KERFLINE_HOT_LAMBDA __attribute__((always_inline))
#else
#define KERFLINE_HOT_LAMBDA
#endif

// Bytes a record takes in the file by its code: the code word and its coordinates.
inline constexpr std::array<quint8, 256> kRecordSize = [] {
    std::array<quint8, 256> sizes{};
    for (int c = 0; c < 256; ++c)
        sizes[c] = static_cast<quint8>(4 + 4 * coordinateCount(codeClass(static_cast<quint8>(c))));
    return sizes;
}();
inline constexpr qint64 kMaxRecordSize = 20;

// Walks the job once, calling visit(recordNumber, bytes) for each complete record among the
// first N (numbered from 1; bytes points at its code word). When visit returns false the walk
// ends there and the check covers only the records visited. Leaves the reader at an
// unspecified place; readHeader() starts over.
template <typename Visit> JobCheck walkJob(JobReader& reader, Visit&& visit);

// The check made before anything is sent.
inline JobCheck checkJob(JobReader& reader)
{
    return walkJob(reader, [](qint64, const uchar*) KERFLINE_HOT_LAMBDA { return true; });
}

// The same check, with a digest of every byte it covered (the header and the complete
// records among the first N): two walks that agree on it read the same records.
JobCheck checkJob(JobReader& reader, quint64* digest);

namespace JobWalk {
// The header, and the verdict so far: Complete when there are records to walk.
JobCheck begin(JobReader& reader);
void finish(JobReader& reader, JobCheck& check, qint64 done);
} // namespace JobWalk

template <typename Visit> JobCheck walkJob(JobReader& reader, Visit&& visit)
{
    JobCheck check = JobWalk::begin(reader);
    if (check.verdict != JobCheck::Verdict::Complete)
        return check;
    const qint64 wanted = check.count;
    qint64 done = 0;
    bool atEnd = false;
    while (done < wanted && !atEnd) {
        const auto [p, n] = reader.window(kMaxRecordSize);
        // Fewer bytes than the longest record only at the end of the file.
        atEnd = n < kMaxRecordSize;
        qint64 pos = 0;
        while (done < wanted) {
            // A record starting this far from the window's end is whole: no bounds checks.
            // Nearer, the window is topped up first, and at the end each record checked.
            if (n - pos < kMaxRecordSize &&
                (!atEnd || n - pos < 4 || n - pos < kRecordSize[p[pos]]))
                break;
            if (!visit(done + 1, p + pos)) {
                reader.consume(pos);
                JobWalk::finish(reader, check, done);
                return check;
            }
            pos += kRecordSize[p[pos]];
            ++done;
        }
        reader.consume(pos);
    }
    JobWalk::finish(reader, check, done);
    return check;
}
