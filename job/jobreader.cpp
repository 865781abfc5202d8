#include "jobreader.h"
#include "localpath.h"
#include "messages.h"

#include <QDateTime>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

#include <cerrno>
#ifdef Q_OS_WIN
#include <QDir>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
qint32 int32At(const uchar* p)
{
    return static_cast<qint32>(quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) |
                               (quint32(p[3]) << 24));
}
} // namespace

JobReader::JobReader(qint64 chunk)
    : m_chunk(std::max<qint64>(chunk, kMaxRecordSize)), m_buffer(static_cast<size_t>(m_chunk))
{
}

bool JobReader::open(const QString& path, QString* error)
{
    m_missing = false;
    auto refuse = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // The name is the system's path as typed: a leading ':' is a file here, not one of Qt's
    // resources.
    const QString name = path.startsWith(QLatin1Char(':')) ? QStringLiteral("./") + path : path;
#ifdef Q_OS_UNIX
    // Opened without waiting, so a FIFO with no writer or a terminal cannot hold the command;
    // then only a regular file is taken.
    const int fd = ::open(encodeLocalPath(name).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        m_missing = errno == ENOENT;
        return refuse(OperatorText::systemReason(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(OperatorText::tr("not a regular file"));
    }
    // Held for reading, beside other readers, from the check to the end of the run; a writer
    // that holds it for itself keeps the run out.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return refuse(OperatorText::tr("another program holds it locked for writing"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A file the system makes as it is read (/proc, /sys) says it has no size yet has
    // content: the size is what the check and the run rely on, so it is no job file.
    if (st.st_size == 0) {
        char probe = 0;
        if (::pread(fd, &probe, 1, 0) > 0) {
            ::close(fd);
            return refuse(OperatorText::tr("not a regular file with a size"));
        }
    }
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(m_file.errorString());
    }
#else
    const QFileInfo info(name);
    if (info.exists() && !info.isFile())
        return refuse(OperatorText::tr("not a regular file"));
    // Shared with other readers, never with a writer, from the check to the end of the run.
    const std::wstring wide = QDir::toNativeSeparators(name).toStdWString();
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        m_missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
        return refuse(m_missing                      ? OperatorText::systemReason(ENOENT)
                      : e == ERROR_ACCESS_DENIED     ? OperatorText::systemReason(EACCES)
                      : e == ERROR_SHARING_VIOLATION ? OperatorText::tr("another program holds it open for writing")
                                                     : OperatorText::windowsReason(e));
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return refuse(OperatorText::tr("not a regular file"));
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return refuse(OperatorText::systemReason(errno));
    }
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return refuse(m_file.errorString());
    }
#endif
    m_fileSize = m_file.size();
    return true;
}

JobReader::Stamp JobReader::stamp() const
{
    Stamp s;
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::fstat(m_file.handle(), &st) != 0)
        return s;
    s.size = st.st_size;
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#else
    const QFileInfo info(m_file.fileName());
    s.size = info.size();
    s.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
#endif
    return s;
}

void JobReader::guardAgainstChange()
{
    m_guard = stamp();
    m_guarded = true;
    m_changeSeen = false;
}

JobCheck checkJob(JobReader& reader, quint64* digest)
{
    // FNV-1a over the header's and the records' bytes, a record at a time.
    quint64 h = 14695981039346656037ull;
    auto mix = [&h](const uchar* p, qint64 n) KERFLINE_HOT_LAMBDA {
        for (qint64 i = 0; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    };
    qint32 count = 0;
    if (reader.readHeader(&count)) {
        uchar header[4];
        qToLittleEndian(count, header);
        mix(header, 4);
    }
    const JobCheck check = walkJob(reader, [&](qint64, const uchar* p) KERFLINE_HOT_LAMBDA {
        mix(p, kRecordSize[p[0]]);
        return true;
    });
    *digest = h;
    return check;
}

std::pair<const uchar*, qint64> JobReader::window(qint64 need)
{
    if (m_len - m_pos < need) {
        // Keep the unread tail, then top the buffer up from the file.
        const qint64 tail = m_len - m_pos;
        std::memmove(m_buffer.data(), m_buffer.data() + m_pos, static_cast<size_t>(tail));
        m_base += m_pos;
        m_pos = 0;
        m_len = tail;
        while (m_len < need) {
            if (m_guarded && (m_changeSeen || !(stamp() == m_guard))) {
                m_changeSeen = true;
                break;
            }
            const qint64 r = m_file.read(reinterpret_cast<char*>(m_buffer.data()) + m_len,
                                         m_chunk - m_len);
            if (r <= 0)
                break;
            m_len += r;
        }
    }
    return {m_buffer.data() + m_pos, m_len - m_pos};
}

bool JobReader::readHeader(qint32* count)
{
    m_file.seek(0);
    m_base = m_pos = m_len = 0;
    const auto [p, n] = window(4);
    if (n < 4)
        return false;
    *count = int32At(p);
    consume(4);
    return true;
}

bool JobReader::next(JobRecord& r)
{
    auto [p, n] = window(4);
    if (n < 4)
        return false;
    const qint64 size = kRecordSize[p[0]];
    std::tie(p, n) = window(size);
    if (n < size)
        return false;
    r.offset = offset();
    r.codeWord = static_cast<quint32>(int32At(p));
    r.code = p[0];
    r.codeClass = codeClass(r.code);
    r.coordinateCount = coordinateCount(r.codeClass);
    for (int i = 0; i < r.coordinateCount; ++i)
        r.coords[i] = int32At(p + 4 + 4 * i);
    consume(size);
    return true;
}

namespace JobWalk {
JobCheck begin(JobReader& reader)
{
    JobCheck check;
    check.fileSize = reader.fileSize();
    if (!reader.readHeader(&check.count) || check.count == 0) {
        check.endOffset = check.fileSize < 4 ? 0 : 4;
        check.trailingBytes = check.fileSize - check.endOffset;
        return check; // Empty
    }
    check.endOffset = 4;
    check.verdict = check.count < 0 ? JobCheck::Verdict::CountInvalid
                                    : JobCheck::Verdict::Complete;
    return check;
}

void finish(JobReader& reader, JobCheck& check, qint64 done)
{
    check.completeRecords = done;
    check.endOffset = reader.offset();
    if (done < check.count) {
        check.verdict = JobCheck::Verdict::Incomplete;
    } else {
        check.verdict = JobCheck::Verdict::Complete;
        check.trailingBytes = check.fileSize - check.endOffset;
    }
}
} // namespace JobWalk
