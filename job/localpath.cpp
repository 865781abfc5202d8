/*
 * Converts file names between the system's bytes and QString, and unwraps a pasted path. On Unix,
 * decoding asks the sequence check how many bytes form the next character; a 0 turns one byte into
 * a lone surrogate, which encoding turns back into that byte. Elsewhere both directions go through
 * QFile.
 */
#include "localpath.h"

#include <QFile>

#ifdef Q_OS_UNIX
namespace {
// The length of the valid UTF-8 sequence at p (of n bytes left), or 0.
int utf8Sequence(const uchar* p, qsizetype n)
{
    const uchar b = p[0];
    int len = 0;
    char32_t min = 0;
    if (b < 0x80)
        return 1;
    if ((b & 0xE0) == 0xC0)
        len = 2, min = 0x80;
    else if ((b & 0xF0) == 0xE0)
        len = 3, min = 0x800;
    else if ((b & 0xF8) == 0xF0)
        len = 4, min = 0x10000;
    else
        return 0;
    if (n < len)
        return 0;
    // Keeps the lead byte's payload bits: for C3 A9 the mask is 0x1F, leaving 3, and the loop
    // makes (3 << 6) | 0x29 = U+00E9.
    char32_t c = b & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and what lies beyond Unicode are not valid UTF-8.
    if (c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return 0;
    return len;
}
} // namespace

QString decodeLocalPath(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const int len = utf8Sequence(p + i, n - i);
        if (len == 0) {
            // ASCII never gets here, so the result stays within U+DC80 to U+DCFF: byte FF becomes
            // U+DCFF.
            out += QChar(char16_t(0xDC00 + p[i])); // a stray byte, kept
            ++i;
        } else {
            out += QString::fromUtf8(bytes.constData() + i, len);
            i += len;
        }
    }
    return out;
}

QByteArray encodeLocalPath(const QString& path)
{
    QByteArray out;
    qsizetype run = 0; // start of the plain text not yet converted
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t u = path[i].unicode();
        // A low surrogate after a high one is half of a real character (U+10080 is D800 DC80) and
        // must stay in the run.
        const bool lone = u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !path[i - 1].isHighSurrogate());
        if (!lone)
            continue;
        out += QStringView(path).mid(run, i - run).toUtf8();
        out += char(u - 0xDC00);
        run = i + 1;
    }
    out += QStringView(path).mid(run).toUtf8();
    return out;
}
#else
QString decodeLocalPath(const QByteArray& bytes)
{
    return QFile::decodeName(bytes);
}

QByteArray encodeLocalPath(const QString& path)
{
    return QFile::encodeName(path);
}
#endif

QString pastedPath(const QString& typed, bool windows)
{
    const QString t = typed.trimmed();
    if (windows && t.size() > 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')) &&
        !t.mid(1, t.size() - 2).contains(QLatin1Char('"')))
        return t.mid(1, t.size() - 2);
    // Unquoted text goes back untrimmed, as blanks may belong to the name.
    return typed;
}

QString pastedPath(const QString& typed)
{
#ifdef Q_OS_WIN
    return pastedPath(typed, true);
#else
    return pastedPath(typed, false);
#endif
}
