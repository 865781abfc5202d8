/*
 * Builds frames from a code and its coordinates, and reads them back as text. buildFrame() holds
 * the layout; decodeFrame() checks bytes by building them anew and comparing, and describeFrame()
 * words the result.
 */
#include "frame.h"

#include <QString>
#include <QStringList>
#include <QtEndian>

Frame buildFrame(quint8 code, std::span<const qint32> coords)
{
    Q_ASSERT(coords.size() == 0 || coords.size() == 2 || coords.size() == 4);
    Frame f;
    int i = 0;
    for (quint8 b : kFramePreamble)
        f.bytes[i++] = b;
    f.bytes[i++] = code;
    // Code 1 with (100, 200) sums to 1 + 100 + 200 = 301, which the cast wraps to 45, 2D in hex.
    // The preamble is not counted.
    quint8 sum = code;
    for (qint32 c : coords) {
        const auto u = static_cast<quint32>(c);
        // Low byte first, whatever the host's byte order; -1 gives FF four times.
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
        // Unsigned before the shift: a negative char would index in front of digits.
        const auto b = static_cast<quint8>(bytes[i]);
        if (i)
            out += QLatin1Char(' ');
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 15]);
    }
    return out;
}

bool decodeFrame(QByteArrayView bytes, DecodedFrame* decoded)
{
    // Seven bytes is the least: four of preamble, then code, checksum and end. This must come
    // before bytes[4] is read.
    if (bytes.size() < 7)
        return false;
    DecodedFrame d;
    d.code = static_cast<quint8>(bytes[4]);
    d.count = coordinateCount(codeClass(d.code));
    if (bytes.size() != 7 + 4 * d.count)
        return false;
    for (int i = 0; i < d.count; ++i)
        d.coords[i] = qFromLittleEndian<qint32>(bytes.data() + 5 + 4 * i);
    // Preamble, checksum and end byte are all checked by this one comparison; decoded is written
    // only when they agree.
    if (buildFrame(d.code, {d.coords, static_cast<size_t>(d.count)}).view() != bytes)
        return false;
    *decoded = d;
    return true;
}

QString describeFrame(QByteArrayView bytes)
{
    DecodedFrame d;
    if (!decodeFrame(bytes, &d))
        return QStringLiteral("malformed");
    QString text = QStringLiteral("code %1").arg(d.code);
    if (d.count) {
        QStringList values;
        for (int i = 0; i < d.count; ++i)
            values << QString::number(d.coords[i]);
        text += QStringLiteral(" (%1)").arg(values.join(QStringLiteral(", ")));
    }
    return text;
}
