/*
 * Checks how a cutting job is read from disk, how the size field is parsed and applied, and how
 * paths are decoded. Job bytes are built in memory, written out through JobFiles and opened with a
 * JobReader. From there either checkJob walks the file and gives a verdict, or the test itself
 * calls readHeader once and then next for each record. The layout the expected offsets rest on is
 * a 4-byte count, then records of a 4-byte code word followed by none, two or four 4-byte
 * coordinates. The size and text-only path tests touch no file.
 */
#include "jobfixture.h"
#include "jobreader.h"
#include "localpath.h"
#include "size.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using V = JobCheck::Verdict;

// The open is checked with EXPECT, since gtest's ASSERT macros return without a value and so do
// not compile in a function that returns one.
JobCheck checkBytes(const QByteArray& bytes)
{
    // Declared before the reader, so it is destroyed after it and outlives the walk.
    JobFiles files;
    JobReader reader;
    EXPECT_TRUE(reader.open(files.write(QStringLiteral("job.bin"), bytes), nullptr));
    return checkJob(reader);
}

// Many records, so the walk crosses the reader's buffer edges at every alignment.
QByteArray bigJob(int records, int declared)
{
    // The declared count goes into the header alone and need not match the records written. That
    // lets bigJob(n, 1).size() serve as the offset just past the first n records, whatever count
    // the tested file declares.
    JobBytes job(declared);
    for (int i = 0; i < records; ++i) {
        // One round of four takes 12 + 20 + 4 + 12 = 48 bytes. So 50001 records are 12500 rounds
        // and one record of 12, and end at 4 + 600000 + 12 = 600016.
        switch (i % 4) {
        case 0: job.record(1, {i, -i}); break;
        case 1: job.record(2, {i, i, -i, -i}); break;
        case 2: job.record(36); break;
        default: job.record(33, {7, 8}); break;
        }
    }
    return job.bytes;
}
} // namespace

TEST(JobCheck, TableOfFiles)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        V verdict;
        // The count as the header gives it, even when negative or far beyond what the file holds;
        // 0 when there are fewer than four bytes to read it from.
        qint32 count;
        qint64 complete;
        // The offset just past the last complete record: 4 when only the count was read, 0 when
        // not even that.
        qint64 endOffset;
        // Bytes past the declared records, not those of a record cut short: three.left(35) ends
        // its last whole record at 20, yet the 15 bytes after it are not trailing.
        qint64 trailing;
    };
    // Its records start at 4, 8 and 20, so a cut anywhere from byte 20 to 39 leaves two complete
    // records and an end offset of 20.
    const QByteArray three = JobBytes(3)
                                 .record(5)
                                 .record(0, {1, 2})
                                 .record(2, {1, 2, 3, 4})
                                 .bytes; // 4 + 4 + 12 + 20 = 40 bytes
    const Case cases[] = {
        {"no bytes", {}, V::Empty, 0, 0, 0, 0},
        {"three bytes", QByteArray(3, '\x05'), V::Empty, 0, 0, 0, 3},
        {"count zero", JobBytes(0).bytes, V::Empty, 0, 0, 4, 0},
        {"count zero with bytes after", JobBytes(0).record(1, {1, 2}).bytes, V::Empty, 0, 0, 4, 12},
        {"three records", three, V::Complete, 3, 3, 40, 0},
        {"trailing bytes never read", three + QByteArray(5, '\x01'), V::Complete, 3, 3, 40, 5},
        {"upper code bytes ignored", JobBytes(1).record(0xFFFFFF01u, {1, 2}).bytes, V::Complete, 1,
         1, 16, 0},
        {"code 32 is skipped", JobBytes(2).record(32).record(33, {1, 2}).bytes, V::Complete, 2, 2,
         20, 0},
        {"top bit codes are skipped", JobBytes(2).record(0x80).record(0xFF).bytes, V::Complete, 2,
         2, 12, 0},
        {"ends in a coordinate", three.left(35), V::Incomplete, 3, 2, 20, 0},
        {"ends in a code word", three.left(22), V::Incomplete, 3, 2, 20, 0},
        {"one record short", three.left(20), V::Incomplete, 3, 2, 20, 0},
        {"oversized count", JobBytes(0x7FFFFFFF).record(1, {1, 2}).bytes, V::Incomplete,
         0x7FFFFFFF, 1, 16, 0},
        {"negative count", JobBytes(-1).record(1, {1, 2}).bytes, V::CountInvalid, -1, 0, 4, 0},
        {"big job", bigJob(100003, 100003), V::Complete, 100003, 100003, bigJob(100003, 1).size(),
         0},
        {"big job, cut", bigJob(100003, 100003).chopped(1), V::Incomplete, 100003, 100002,
         bigJob(100002, 1).size(), 0},
        {"big job, fewer declared", bigJob(100003, 50001), V::Complete, 50001, 50001,
         bigJob(50001, 1).size(), bigJob(100003, 1).size() - bigJob(50001, 1).size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JobCheck check = checkBytes(c.bytes);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_EQ(check.count, c.count);
        EXPECT_EQ(check.completeRecords, c.complete);
        EXPECT_EQ(check.endOffset, c.endOffset);
        EXPECT_EQ(check.trailingBytes, c.trailing);
        // The size covers the whole file, trailing and cut-off bytes included.
        EXPECT_EQ(check.fileSize, c.bytes.size());
    }
}

// The reader used directly, record by record, where checkJob would show only the totals.
TEST(JobReader, RecordsComeBackAsWritten)
{
    JobFiles files;
    const QString path = files.write(
        QStringLiteral("j.bin"),
        JobBytes(4).record(5).record(0xFFFFFF01u, {-1, 2}).record(2, {1, 2, 3, -4}).record(35, {9, 9, 9, 9}).bytes);
    JobReader reader;
    ASSERT_TRUE(reader.open(path, nullptr));
    qint32 count = 0;
    // The count comes first in the file, so it is read before the first record.
    ASSERT_TRUE(reader.readHeader(&count));
    EXPECT_EQ(count, 4);
    // One record is filled again by each call to next, so its values are checked before the
    // following call.
    JobRecord r;
    ASSERT_TRUE(reader.next(r));
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.coordinateCount, 0);
    ASSERT_TRUE(reader.next(r));
    EXPECT_EQ(r.code, 1);
    // The low byte alone picks the code, 0xFFFFFF01 giving 1, while the whole word is kept beside
    // it.
    EXPECT_EQ(r.codeWord, 0xFFFFFF01u);
    EXPECT_EQ(r.coords[0], -1);
    EXPECT_EQ(r.coords[1], 2);
    ASSERT_TRUE(reader.next(r));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.coords[3], -4);
    // 4 for the count, 4 for code 5 and 12 for code 1 put this record at byte 20.
    EXPECT_EQ(r.offset, 20);
    ASSERT_TRUE(reader.next(r));
    EXPECT_EQ(r.codeClass, CodeClass::FourValue);
    // The declared count and the bytes run out together here, at byte 60.
    EXPECT_FALSE(reader.next(r));
}

TEST(JobReader, MissingFileIsReported)
{
    JobReader reader;
    QString error;
    EXPECT_FALSE(reader.open(QStringLiteral("/nonexistent/kerfline.bin"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Size, FieldText)
{
    using S = SizeInput::Status;
    struct Case {
        const char* text;
        S status;
        float value;
    };
    // The number at the start of the text counts and what follows is dropped, so "1,5" is 1: a
    // comma is no decimal point. Both limits, 1 and 11.5, are in range. A number out of range
    // keeps its value, and one too large for the type becomes infinity.
    const Case cases[] = {
        {"1", S::Ok, 1.0f},        {"11.5", S::Ok, 11.5f},    {"3xyz", S::Ok, 3.0f},
        {"  2.5", S::Ok, 2.5f},    {"1,5", S::Ok, 1.0f},      {"1e1", S::Ok, 10.0f},
        {"+4", S::Ok, 4.0f},       {"11.6", S::OutOfRange, 11.6f},
        {"0.9", S::OutOfRange, 0.9f}, {"-5", S::OutOfRange, -5.0f},
        {"1e400", S::OutOfRange, INFINITY},
        {"abc", S::NotANumber, 0}, {"", S::NotANumber, 0}, {",5", S::NotANumber, 0},
    };
    for (const auto& c : cases) {
        const SizeInput in = parseSize(QString::fromUtf8(c.text));
        EXPECT_EQ(in.status, c.status) << c.text;
        if (c.status != S::NotANumber) {
            EXPECT_EQ(in.value, c.value) << c.text;
        }
    }
    // Outside the table because NaN equals nothing, itself included, so EXPECT_EQ on the value
    // would fail. It counts as a number out of range, not as text that is no number.
    EXPECT_EQ(parseSize(QStringLiteral("nan")).status, S::OutOfRange);
    EXPECT_TRUE(std::isnan(parseSize(QStringLiteral("nan")).value));
    EXPECT_EQ(sizeMessage(parseSize(QStringLiteral("abc"))), QStringLiteral("Enter a number."));
    EXPECT_EQ(sizeMessage(parseSize(QStringLiteral("nan"))),
              QStringLiteral("Enter a number between 1 and 11.5."));
    // An accepted size has no message.
    EXPECT_EQ(sizeMessage(parseSize(QStringLiteral("2"))), QString());
}

TEST(Size, ShownWithSixDigits)
{
    EXPECT_EQ(formatSize(1.0f), QStringLiteral("1"));
    EXPECT_EQ(formatSize(11.5f), QStringLiteral("11.5"));
    // Six significant digits, not six decimals.
    EXPECT_EQ(formatSize(2.1234567f), QStringLiteral("2.12346"));
}

TEST(Size, ScalingTruncatesTowardZero)
{
    // The full size, 11.5, is factor 1, so a size of 1 divides by 11.5: 1000 gives 86.96, cut to
    // 86 where rounding would give 87.
    EXPECT_EQ(scaleFactor(11.5f), 1.0);
    EXPECT_EQ(scaleCoordinate(1000, scaleFactor(1.0f)), 86);
    EXPECT_EQ(scaleCoordinate(-1000, scaleFactor(1.0f)), -86);
    // Both ends of the 32-bit range must come through unchanged. A float would not do for this: it
    // rounds 2147483647 up to 2147483648.
    EXPECT_EQ(scaleCoordinate(2147483647, 1.0), 2147483647);
    EXPECT_EQ(scaleCoordinate(-2147483647 - 1, 1.0), -2147483647 - 1);
    // 23 / 11.5 is exactly 2, so a product even slightly below it would be cut to 1.
    EXPECT_EQ(scaleCoordinate(23, scaleFactor(1.0f)), 2);
    EXPECT_EQ(scaleCoordinate(-22, scaleFactor(1.0f)), -1);
}

TEST(JobReader, OnlyARegularFileOpensAndNothingWaits)
{
    JobFiles files;
    const QString fifo = files.path(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Both ends stay open until the loop is over, so the path under /proc/self/fd still names a
    // live pipe.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    struct Case {
        QString path;
        // Null leaves the wording unchecked, since it depends on whether the process has a
        // terminal; the open must fail either way.
        const char* reason;
    };
    const Case cases[] = {
        {fifo, "not a regular file"}, // no writer: an open that waited would wait for ever
        {QStringLiteral("/proc/self/fd/%1").arg(pipeEnds[0]), "not a regular file"},
        {files.path(QString()), "not a regular file"}, // a folder
        {QStringLiteral("/dev/null"), "not a regular file"},
        {QStringLiteral("/dev/tty"), nullptr}, // a terminal, when there is one
        {files.path(QStringLiteral("missing.bin")), "there is no such file or folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        JobReader reader;
        QString error;
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(reader.open(c.path, &error));
        // Catches an open that waits a while and then gives up. One that blocked on the fifo would
        // hang here instead of failing.
        EXPECT_LT(clock.elapsed(), 1000);
        // Tells a file that is absent from one that is there and refused.
        EXPECT_EQ(reader.missing(), c.path.endsWith(QLatin1String("missing.bin")));
        if (c.reason) {
            EXPECT_EQ(error, QString::fromLatin1(c.reason));
        }
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(JobReader, ANameIsThePathAsTyped)
{
    // ":job.bin" is a file in the current folder, not a resource built into the program.
    JobFiles files;
    files.write(QStringLiteral("./:job.bin"), JobBytes(1).record(1, {2, 3}).bytes);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(files.path(QString())));
    JobReader reader;
    QString error;
    const bool opened = reader.open(QStringLiteral(":job.bin"), &error);
    // The current folder belongs to the whole process, so it is put back before the ASSERT below,
    // which leaves the test at once on failure.
    QDir::setCurrent(before);
    ASSERT_TRUE(opened) << error.toStdString();
    // The reader already has the file open, so the relative name no longer needs to resolve.
    EXPECT_EQ(checkJob(reader).verdict, JobCheck::Verdict::Complete);
}

// An flock lock belongs to the open that took it, not to the process, so separate opens within
// this one test conflict as two programs would.
TEST(JobReader, TheJobIsHeldUnderASharedLock)
{
    JobFiles files;
    const QString path = files.write(QStringLiteral("j.bin"), JobBytes(1).record(1, {2, 3}).bytes);
    const QByteArray name = QFile::encodeName(path);
    {
        // Both readers close at the end of this block and give up their shared locks; otherwise
        // the exclusive lock taken after it would be refused.
        JobReader reader;
        ASSERT_TRUE(reader.open(path, nullptr));
        // Readers share it; a writer cannot have it to itself meanwhile.
        JobReader second;
        EXPECT_TRUE(second.open(path, nullptr));
        const int writer = ::open(name.constData(), O_RDWR);
        // Without LOCK_NB this would wait for a lock that the test itself holds.
        EXPECT_NE(::flock(writer, LOCK_EX | LOCK_NB), 0);
        ::close(writer);
    }
    // A writer that holds it keeps a run out, and says so.
    const int writer = ::open(name.constData(), O_RDWR);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    JobReader reader;
    QString error;
    EXPECT_FALSE(reader.open(path, &error));
    EXPECT_EQ(error, QStringLiteral("another program holds it locked for writing"));
    ::close(writer);
    // Closing the writer's descriptor dropped its lock, and a reader that was refused can be
    // opened again.
    EXPECT_TRUE(reader.open(path, nullptr));
}

// A path from Explorer's "Copy as path" comes in double quotes, which no Windows name holds.
TEST(LocalPath, PastedPathsLoseExplorersQuotes)
{
    // On Windows one outer pair goes, with the spaces around it, but only when there is text
    // between and no further quote in it. Elsewhere a quote may be part of a name, so the text
    // stays as typed, spaces included.
    const struct {
        const char* typed;
        const char* windows;
        const char* elsewhere;
    } cases[] = {
        {"\"C:\\jobs\\a b.bin\"", "C:\\jobs\\a b.bin", "\"C:\\jobs\\a b.bin\""},
        {" \"C:\\j.bin\" ", "C:\\j.bin", " \"C:\\j.bin\" "},
        {"C:\\j.bin", "C:\\j.bin", "C:\\j.bin"},
        {"\"\"", "\"\"", "\"\""},
        {"\"a\"b\"", "\"a\"b\"", "\"a\"b\""},
        {"\"half", "\"half", "\"half"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pastedPath(QString::fromUtf8(c.typed), true), QString::fromUtf8(c.windows)) << c.typed;
        EXPECT_EQ(pastedPath(QString::fromUtf8(c.typed), false), QString::fromUtf8(c.elsewhere)) << c.typed;
    }
}

TEST(LocalPath, NamesThatAreNotUtf8GoBackToTheSameBytes)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // A hex escape takes in every hex digit that follows it, so the character after one in these
    // literals must not be 0-9 or a-f.
    const Case cases[] = {
        {"plain", QByteArray("job.bin")},
        {"UTF-8", QByteArray("j\xc3\xa9\xe4\xb8\xad.bin")},
        {"four bytes", QByteArray("\xf0\x9f\x98\x80.bin")},
        {"a stray byte", QByteArray("j\xff.bin")},
        {"cut short", QByteArray("j\xc3")},
        {"overlong", QByteArray("\xc0\xaf")},
        {"a surrogate in UTF-8", QByteArray("\xed\xa0\x80")},
        {"Latin-1", QByteArray("caf\xe9 n\xb0 2.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the way there and back is compared: bytes that are not valid UTF-8 must not be
        // replaced or tidied, or the name would lead to another file.
        EXPECT_EQ(encodeLocalPath(decodeLocalPath(c.bytes)), c.bytes);
    }
    // The round trip would pass with any reversible mapping; this holds valid UTF-8 to its
    // ordinary text.
    EXPECT_EQ(decodeLocalPath(QByteArray("j\xc3\xa9")), QStringLiteral("jé"));
    // A job by such a name opens.
    JobFiles files;
    const QString dir = files.path(QString());
    const QByteArray raw = QFile::encodeName(dir) + "/j\xff.bin";
    {
        // QFile cannot name it: written through the system.
        FILE* out = std::fopen(raw.constData(), "wb");
        ASSERT_NE(out, nullptr);
        const QByteArray job = JobBytes(1).record(1, {1, 1}).bytes;
        std::fwrite(job.constData(), 1, size_t(job.size()), out);
        // Closing writes out what stdio still buffers, so it has to come before the reader opens
        // the file.
        std::fclose(out);
    }
    JobReader reader;
    QString error;
    EXPECT_TRUE(reader.open(decodeLocalPath(raw), &error)) << error.toStdString();
    ::unlink(raw.constData());
}
