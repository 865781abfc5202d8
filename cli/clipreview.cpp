/*
 * Builds the picture of a job from the command line's values, paints it at the size asked for and
 * writes it as a PNG. The values are checked before the picture is built, and a start beyond the
 * job ends the command before a file is written. A job that cannot be opened or fails its check is
 * still painted and saved, and only then told as a failure.
 */
#include "clicommands.h"
#include "clitext.h"
#include "localpath.h"
#include "clioptions.h"
#include "jobpicture.h"
#include "picturepainter.h"

#include <QFile>
#include <QImageWriter>
#include <cstdio>

int runPreviewCommand(const QStringList& words)
{
    CommandLine cl(QStringLiteral("preview"), QStringLiteral("JOB --png FILE [options]"),
                   QStringLiteral("Draws the job to a PNG as the dialog's preview shows it: the "
                                  "path of its coordinates in\nfile order, as the cutter gets them. "
                                  "Needs no display."));
    cl.addPositional(QStringLiteral("JOB"), QStringLiteral("the job file"));
    cl.addValue(QStringLiteral("png"), QStringLiteral("FILE"), QStringLiteral("where to write the picture"));
    cl.addValue(QStringLiteral("width"), QStringLiteral("W"), QStringLiteral("its width in pixels (default 1024)"));
    cl.addValue(QStringLiteral("height"), QStringLiteral("H"), QStringLiteral("its height in pixels (default 768)"));
    CliOptions::addSize(cl);
    CliOptions::addFrom(cl);
    cl.addFlag(QStringLiteral("blade-enter"),
               QStringLiteral("mark the record that would go out as code 15"));
    if (const auto status = cl.parse(words))
        return *status;
    if (cl.positional().size() != 1)
        return cl.usageError(QStringLiteral("preview needs one job file"));
    if (!cl.isSet(QStringLiteral("png")))
        return cl.usageError(QStringLiteral("preview needs --png FILE"));
    PictureRequest request;
    request.path = pastedPath(cl.positional()[0]);
    int width = 0, height = 0;
    // Each reader tells its own usage error, and || stops at the first that fails, so one mistake
    // is told per run.
    if (!CliOptions::size(cl, &request.size) || !CliOptions::from(cl, &request.fromRecord) ||
        !CliOptions::pixels(cl, QStringLiteral("width"), 1024, &width) ||
        !CliOptions::pixels(cl, QStringLiteral("height"), 768, &height))
        return kExitUsage;

    // The picture is built for the area the painter gives for this width and height, so the same
    // two values must go to paintWholeJob() below.
    request.area = PicturePainter::areaFor({width, height}).size();
    const PicturePtr picture = buildPicture(request);
    const qint64 from = request.fromRecord;
    if (picture->check.refusesStart(from))
        return startBeyondJob(QStringLiteral("preview"), from, picture->check.count);
    PictureState state;
    state.bladeEnter = cl.isSet(QStringLiteral("blade-enter"));
    const QImage image = paintWholeJob(picture, {width, height}, state);
    const QString png = cl.value(QStringLiteral("png"));
    // The format is named, so the file is a PNG whatever its suffix is.
    QImageWriter writer(png, "png");
    if (!writer.write(image)) {
        say(stderr, QStringLiteral("kerfline-cli: cannot write %1: %2.\n").arg(png, writer.errorString()));
        return kExitFailed;
    }
    if (!picture->openError.isEmpty() || !picture->check.ok()) {
        say(stderr, QStringLiteral("kerfline-cli: %1\n").arg(picture->problem()));
        return kExitFailed;
    }
    return kExitOk;
}
