/*
 * Paints a job file into a PNG of a chosen pixel size. The arguments fill a picture request,
 * buildPicture() turns it into a picture, and paintWholeJob() makes the image from that. Usage
 * mistakes return before the PNG is written, while a job with problems still gets its PNG and then
 * a failing exit code.
 */
#include "clicommands.h"
#include "clioptions.h"
#include "jobpicture.h"
#include "picturepainter.h"

#include <QFile>
#include <QImageWriter>
#include <cstdio>

namespace {
// A whole number of pixels for --width or --height, 16 to 16384.
bool pixels(const CliOptions& opt, const char* name, int fallback, int* out)
{
    const QString key = QString::fromLatin1(name);
    if (!opt.values.contains(key)) {
        *out = fallback;
        return true;
    }
    bool ok = false;
    *out = opt.values[key].toInt(&ok);
    // toInt() clears ok for text such as 12px; 16 and 16384 themselves pass.
    if (ok && *out >= 16 && *out <= 16384)
        return true;
    CliOptions::usageError(QStringLiteral("%1: '%2' is not a number of pixels from 16 to 16384")
                               .arg(key, opt.values[key]));
    return false;
}
} // namespace

int runPreviewCommand(const QStringList& args)
{
    CliOptions opt;
    if (!opt.parse(args, {QStringLiteral("--size"), QStringLiteral("--png"),
                          QStringLiteral("--width"), QStringLiteral("--height"),
                          QStringLiteral("--from")}))
        return opt.usageError();
    if (opt.positional.size() != 1)
        return opt.usageError(QStringLiteral("preview needs one job file"));
    if (!opt.values.contains(QStringLiteral("--png")))
        return opt.usageError(QStringLiteral("preview needs --png FILE"));
    PictureRequest request;
    request.path = opt.positional[0];
    int width = 0, height = 0;
    if (!opt.size(&request.size) || !opt.from(&request.fromRecord) ||
        !pixels(opt, "--width", 1024, &width) || !pixels(opt, "--height", 768, &height))
        return kExitUsage;

    // The request takes the size areaFor() returns, not the raw width and height.
    request.area = PicturePainter::areaFor({width, height}).size();
    const PicturePtr picture = buildPicture(request);
    const qint64 from = request.fromRecord;
    // Record 1 is exempt, so a complete job with a count of 0 is still painted. With a count of
    // 10, record 10 passes and 11 stops here.
    if (from != 1 && picture->check.verdict == JobCheck::Verdict::Complete &&
        from > picture->check.count)
        return CliOptions::startBeyondJob(from, picture->check.count);
    const QImage image = paintWholeJob(picture, {width, height});
    const QString png = opt.values[QStringLiteral("--png")];
    QImageWriter writer(png, "png");
    if (!writer.write(image)) {
        std::fprintf(stderr, "kerfline-cli: cannot write %s: %s.\n", qPrintable(png),
                     qPrintable(writer.errorString()));
        return kExitFailed;
    }
    // A failed write has returned already, so its message hides any problem with the job.
    if (!picture->openError.isEmpty() || !picture->check.ok()) {
        std::fprintf(stderr, "kerfline-cli: %s\n", qPrintable(picture->problem()));
        return kExitFailed;
    }
    return kExitOk;
}
