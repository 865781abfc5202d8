/*
 * Turns the size field's text into a checked float, and sizes back into text. Parsing yields a
 * status and a value; the message is built from the status alone, with its limits formatted like
 * any other size.
 */
#include "size.h"

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include <locale.h>

namespace {
// strtod in the C locale, whatever locale the program runs in.
double strtodC(const char* text, char** end)
{
#ifdef Q_OS_WIN
    static _locale_t c = _create_locale(LC_NUMERIC, "C");
    return _strtod_l(text, end, c);
#else
    // Made on the first call and kept for later ones.
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    return strtod_l(text, end, c);
#endif
}
} // namespace

SizeInput parseSize(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    char* end = nullptr;
    const double d = strtodC(bytes.constData(), &end);
    SizeInput in;
    // The status is still NotANumber here, for empty text too.
    if (end == bytes.constData())
        return in; // no leading number
    // Out-of-range doubles become infinities rather than an undefined conversion.
    in.value = std::isnan(d) ? NAN
               : d > FLT_MAX  ? INFINITY
               : d < -FLT_MAX ? -INFINITY
                              : static_cast<float>(d);
    // Written so that NaN fails too.
    in.status = in.value >= kMinSize && in.value <= kMaxSize ? SizeInput::Status::Ok
                                                             : SizeInput::Status::OutOfRange;
    // The range was judged after rounding to float: 11.5000001 becomes 11.5 and passes, while 1e39
    // becomes infinity and is OutOfRange.
    return in;
}

QString sizeMessage(const SizeInput& input)
{
    switch (input.status) {
    case SizeInput::Status::Ok:
        return {};
    case SizeInput::Status::NotANumber:
        return QStringLiteral("Enter a number.");
    case SizeInput::Status::OutOfRange:
        break;
    }
    return QStringLiteral("Enter a number between %1 and %2.")
        .arg(formatSize(kMinSize), formatSize(kMaxSize));
}

QString formatSize(float size)
{
    // Six digits can hide an excess: 11.50001 is out of range yet shows as 11.5.
    return QString::asprintf("%.6g", static_cast<double>(size));
}
