/*
 * Builds frames and turns them back into readable text. A frame is the preamble, the code, the
 * coordinates as 4 little-endian bytes each, a checksum and the end byte. describeFrame() checks a
 * frame by building it anew from what it read, so buildFrame() alone defines the format.
 */
#include "frame.h"

#include <QString>
#include <QStringList>
#include <QtEndian>
#include <vector>

Frame buildFrame(quint8 code, std::span<const qint32> coords)
{
    Q_ASSERT(coords.size() == 0 || coords.size() == 2 || coords.size() == 4);
    Frame f;
    int i = 0;
    for (quint8 b : kFramePreamble)
        f.bytes[i++] = b;
    f.bytes[i++] = code;
    // The sum covers code and coordinates, not the preamble, and wraps at 256: code 5 with 1 and
    // -1 gives 5 + 1 + 4 * 255 = 1026, kept as 2.
    quint8 sum = code;
    for (qint32 c : coords) {
        const auto u = static_cast<quint32>(c);
        for (int shift = 0; shift < 32; shift += 8) {
            const auto b = static_cast<quint8>(u >> shift);
            f.bytes[i++] = b;
            sum = static_cast<quint8>(sum + b);
        }
    }
    f.bytes[i++] = sum;
    f.bytes[i++] = kFrameEnd;
    f.size = i;
    return f;
}

QString hexBytes(QByteArrayView bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<quint8>(bytes[i]);
        if (i)
            out += QLatin1Char(' ');
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 15]);
    }
    return out;
}

QString describeFrame(QByteArrayView bytes)
{
    // The shortest frame: 4 preamble bytes, code, sum and end.
    if (bytes.size() < 7)
        return QStringLiteral("malformed");
    const auto code = static_cast<quint8>(bytes[4]);
    const int n = coordinateCount(codeClass(code));
    std::vector<qint32> coords;
    for (int i = 0; i < n && 5 + 4 * i + 4 <= bytes.size(); ++i)
        coords.push_back(qFromLittleEndian<qint32>(bytes.data() + 5 + 4 * i));
    // The count is checked first, as buildFrame() takes only 0, 2 or 4 coordinates; the comparison
    // then catches a wrong preamble, sum, end or length.
    if (static_cast<int>(coords.size()) != n || buildFrame(code, coords).view() != bytes)
        return QStringLiteral("malformed");
    QString text = QStringLiteral("code %1").arg(code);
    if (n) {
        QStringList values;
        for (qint32 c : coords)
            values << QString::number(c);
        text += QStringLiteral(" (%1)").arg(values.join(QStringLiteral(", ")));
    }
    return text;
}
