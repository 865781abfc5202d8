#include "jobreader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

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
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::ExistingOnly)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    m_fileSize = m_file.size();
    return true;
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
