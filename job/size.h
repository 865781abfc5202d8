#pragma once

#include <QString>
#include <cstdint>

inline constexpr float kMinSize = 1.0f;
inline constexpr float kMaxSize = 11.5f;

// The size field read as a C-locale number whatever the user's locale: leading blanks skipped,
// whatever follows the number ignored ("3xyz" is 3, "1,5" is 1).
struct SizeInput {
    enum class Status { Ok, NotANumber, OutOfRange };
    Status status = Status::NotANumber;
    float value = 0.0f; // set unless NotANumber
    bool ok() const { return status == Status::Ok; }
};
SizeInput parseSize(const QString& text);

// "Enter a number." or "Enter a number between 1 and 11.5."; empty when the input is fine.
QString sizeMessage(const SizeInput& input);

// The size as the field shows it: six significant digits ("1", "11.5").
QString formatSize(float size);

// s = (size + size) / 23, in double precision from the single-precision size.
inline double scaleFactor(float size)
{
    return (static_cast<double>(size) + static_cast<double>(size)) / 23.0;
}

// A coordinate times s, truncated toward zero (and held inside 32 bits). Inline: a preview
// scales every coordinate of a job.
inline qint32 scaleCoordinate(qint32 value, double scale)
{
    const double v = static_cast<double>(value) * scale;
    // The conversion truncates toward zero; it is defined for everything in this range.
    if (v > -2147483649.0 && v < 2147483648.0)
        return static_cast<qint32>(v);
    return v != v ? 0 : v < 0 ? INT32_MIN : INT32_MAX;
}
