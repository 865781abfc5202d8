// Job pictures: the points a job gives, the path in its grid, and what the picture shows.
#include "canceltoken.h"
#include "jobfixture.h"
#include "jobgeometry.h"
#include "frame.h"
#include "jobpicture.h"
#include "picturepainter.h"
#include "previewbuilder.h"
#include "ownhome.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <atomic>
#include <future>
#include <tuple>

namespace {
using Point = std::tuple<qint64, int, qint32, qint32>; // record, code, x, y

std::vector<Point> pointsOf(const QByteArray& job, float size, JobCheck* check = nullptr)
{
    JobFiles files;
    JobReader reader;
    EXPECT_TRUE(reader.open(files.write(QStringLiteral("job.bin"), job), nullptr));
    std::vector<Point> points;
    const JobCheck c = walkPoints(reader, size, [&](qint64 record, quint8 code, qint32 x, qint32 y) {
        points.emplace_back(record, code, x, y);
        return true;
    });
    if (check)
        *check = c;
    return points;
}

PicturePtr pictureOf(const QByteArray& job, float size = 11.5f, qint64 from = 1)
{
    static JobFiles files; // kept: a picture names its file
    PictureRequest r;
    r.path = files.write(QStringLiteral("p%1.bin").arg(qHash(job)), job);
    r.size = size;
    r.fromRecord = from;
    return buildPicture(r);
}

// Whether a pixel shows this colour over the white or an axis beneath it, covering at least a
// third of the pixel: the path is drawn anti-aliased.
bool shows(QColor pixel, QColor colour)
{
    const QColor axis(0xE4, 0xE4, 0xE4);
    if (pixel == axis || pixel == Qt::white)
        return false;
    for (const QColor under : {QColor(Qt::white), axis}) {
        double lo = 2, hi = -1;
        bool fits = true;
        for (auto channel : {&QColor::red, &QColor::green, &QColor::blue}) {
            const int u = (under.*channel)(), c = (colour.*channel)(), p = (pixel.*channel)();
            if (u == c) {
                fits = fits && std::abs(p - u) <= 2;
                continue;
            }
            const double a = double(p - u) / (c - u);
            lo = std::min(lo, a);
            hi = std::max(hi, a);
        }
        if (fits && hi - lo < 0.08 && lo >= 0.33)
            return true;
    }
    return false;
}

// The bounds, in image pixels, of the pixels painted in this colour.
QRect extentOf(const QImage& image, QRect area, QColor colour)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (shows(image.pixelColor(x, y), colour))
                box |= QRect(x, y, 1, 1);
    return box;
}

int countOf(const QImage& image, QRect area, QColor colour)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += shows(image.pixelColor(x, y), colour);
    return n;
}

// A painter of 420 x 200 pixels that shows the whole job.
PicturePainter fitted(const PicturePtr& p)
{
    PicturePainter painter;
    painter.setPicture(p);
    painter.setSize({420, 200});
    painter.setView(p->fit(painter.area().size()));
    return painter;
}

// The legend's strip beneath the drawing area.
QRect legendOf(const PicturePainter& painter)
{
    const QRect area = painter.area();
    return {0, area.bottom() + 1, area.width(), 200 - area.height()};
}

const QColor kBlue(0x1F, 0x77, 0xB4), kOrange(0xE0, 0x6C, 0x00), kGreen(0x2C, 0xA0, 0x2C),
    kGrey(0xC0, 0xC0, 0xC0), kPink(0xE3, 0x77, 0xC2), kPurple(0x94, 0x3E, 0xBD);
} // namespace

TEST(JobGeometry, PointsAreScaledPairsInFileOrder)
{
    const QByteArray job = JobBytes(5)
                               .record(5)                           // skipped: no point
                               .record(0, {1000, -1000})            // one point
                               .record(2, {23, -23, 2300, 0})       // two points
                               .record(0xFFFFFF01u, {230, 460})     // code 1 despite upper bytes
                               .record(32)                          // skipped although 33 is not
                               .bytes;
    JobCheck check;
    // s = 2/23 at size 1: 1000 -> 86, 23 -> 2, 2300 -> 200, 230 -> 20, 460 -> 40.
    EXPECT_EQ(pointsOf(job, 1.0f, &check),
              (std::vector<Point>{{2, 0, 86, -86}, {3, 2, 2, -2}, {3, 2, 200, 0}, {4, 1, 20, 40}}));
    EXPECT_EQ(check.verdict, JobCheck::Verdict::Complete);
    EXPECT_EQ(pointsOf(job, 11.5f)[0], (Point{2, 0, 1000, -1000}));

    // The walk stops where the file does, and says so.
    const std::vector<Point> cut = pointsOf(JobBytes(3).record(1, {1, 2}).bytes, 11.5f, &check);
    EXPECT_EQ(cut.size(), 1u);
    EXPECT_EQ(check.verdict, JobCheck::Verdict::Incomplete);
}

TEST(JobPicture, KnowsTheBladeEnterRecordAndTheBounds)
{
    const QByteArray job = JobBytes(5)
                               .record(0, {-50, 10})
                               .record(1, {20, 30})
                               .record(3, {0, 0, 70, -40})
                               .record(1, {5, 5})
                               .record(9)
                               .bytes;
    PicturePtr p = pictureOf(job);
    ASSERT_TRUE(p->drawable()) << p->problem().toStdString();
    EXPECT_EQ(p->points, 5);
    EXPECT_EQ(p->bladeRecord, 2);
    EXPECT_EQ(p->bladePoint, QPointF(20, 30));
    EXPECT_EQ((std::array<qint64, 4>{p->minX, p->maxX, p->minY, p->maxY}),
              (std::array<qint64, 4>{-50, 70, -40, 30}));
    // A run started after it swaps the next code-1 record.
    EXPECT_EQ(pictureOf(job, 11.5f, 3)->bladeRecord, 4);
    EXPECT_EQ(pictureOf(job, 11.5f, 5)->bladeRecord, 0);
}

TEST(JobPicture, SaysWhyThereIsNoPath)
{
    struct Case {
        const char* name;
        QByteArray job;
        const char* says;
    };
    const Case cases[] = {
        {"empty", JobBytes(0).bytes, "An empty job: nothing to send."},
        {"header cut short", QByteArray(3, '\x01'), "An empty job: nothing to send."},
        {"only skipped codes", JobBytes(2).record(4).record(200).bytes,
         "No record of this job has coordinates: nothing to send."},
        {"incomplete", JobBytes(4).record(1, {1, 1}).bytes,
         "is incomplete: its header counts 4 records, it holds 1 complete record."},
        {"incomplete by two", JobBytes(4).record(1, {1, 1}).record(1, {2, 2}).bytes,
         "is incomplete: its header counts 4 records, it holds 2 complete records."},
        {"negative count", JobBytes(-2).bytes, "has an invalid record count: -2."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PicturePtr p = pictureOf(c.job);
        EXPECT_FALSE(p->drawable());
        EXPECT_TRUE(p->problem().endsWith(QString::fromUtf8(c.says))) << p->problem().toStdString();
        const QImage image = paintWholeJob(p, {400, 300});
        EXPECT_EQ(image.text(QString::fromLatin1(kMessageTextKey)), p->problem());
        EXPECT_EQ(countOf(image, image.rect(), kBlue), 0);
    }
    // A file that is not there is no error, only what to do; one that will not open is.
    PictureRequest missing;
    missing.path = QStringLiteral("/nonexistent/job.bin");
    EXPECT_EQ(buildPicture(missing)->problem(),
              QStringLiteral("There is no job file /nonexistent/job.bin here. Type the name of one, "
                             "choose one with \"...\", or drop one on the window."));
    PictureRequest folder;
    folder.path = QStringLiteral("/");
    EXPECT_EQ(buildPicture(folder)->problem(),
              QStringLiteral("Cannot open the job file /: not a regular file."));
}

TEST(PathRaster, DrawsConnectedLinesAndClipsAFixedGrid)
{
    PathRaster r = PathRaster::fixed(0, 0, 0, 10, 10);
    r.lineTo(1, 1, 2);
    r.lineTo(8, 1, 4);  // along the bottom
    r.lineTo(8, 40, 6); // up and out through the top
    r.lineTo(0, -40, 8);   // from outside, across the grid, out through the bottom
    EXPECT_EQ(r.at(1, 1), 4u) << "the later record takes the shared cell";
    for (int x : {2, 3, 5, 6, 7})
        EXPECT_EQ(r.at(x, 1), 4u) << x;
    for (int y = 1; y <= 9; ++y)
        EXPECT_EQ(r.at(8, y), 6u) << y;
    // (8, 40) to (0, -40) enters at (4.9, 9) and leaves at (4, 0).
    EXPECT_EQ(r.at(5, 9), 8u);
    EXPECT_EQ(r.at(4, 0), 8u);
    EXPECT_EQ(r.at(2, 5), 0u);
}

TEST(PathRaster, GrowingGridKeepsEveryPointAsItCoarsens)
{
    PathRaster r = PathRaster::growing(64);
    const qint64 pts[][2] = {{0, 0}, {10, 0}, {10, 10}, {-100000, 5}, {300000, -200000}};
    quint32 value = 0;
    for (const auto& p : pts)
        r.lineTo(p[0], p[1], value += 2);
    EXPECT_EQ(r.minX(), -100000);
    EXPECT_EQ(r.maxX(), 300000);
    // Every point falls inside the grid, in a cell drawn by its own record or a later one.
    value = 0;
    for (const auto& p : pts) {
        value += 2;
        const qint64 cx = (p[0] - r.originX()) >> r.shift(), cy = (p[1] - r.originY()) >> r.shift();
        ASSERT_TRUE(cx >= 0 && cx < r.width() && cy >= 0 && cy < r.height()) << p[0];
        EXPECT_GE(r.at(int(cx), int(cy)), value) << p[0];
    }
    // Coarse enough to hold the span, not more than twice as coarse as needed.
    EXPECT_LE(400000 >> r.shift(), 64);
    EXPECT_GT(400000 >> (r.shift() - 1), 64 / 2);
}

TEST(PicturePainter, DrawnExtentMatchesTheScaledExtent)
{
    // A frame with a diagonal, at size 5: s = 10/23.
    const QByteArray job = JobBytes(4)
                               .record(0, {-2300, -1150})
                               .record(1, {4600, -1150})
                               .record(3, {4600, 2300, -2300, 2300})
                               .record(1, {-2300, -1150})
                               .bytes;
    PicturePtr p = pictureOf(job, 5.0f);
    ASSERT_TRUE(p->drawable());
    // The path spans 3000 units, so the whole-job grid has cells of 2: bounds to within one.
    const qint64 cell = qint64(1) << p->raster.shift();
    EXPECT_EQ(cell, 2);
    EXPECT_EQ(p->minX, -1000);
    EXPECT_EQ(p->maxX, 2000 + cell - 1);
    EXPECT_EQ(p->minY, -500);
    EXPECT_EQ(p->maxY, 1000 + cell - 1);
    PicturePainter painter;
    painter.setPicture(p);
    painter.setSize({500, 400});
    const QRect area = painter.area();
    painter.setView(p->fit(area.size()));
    const QImage image = painter.paint({});
    QRect drawn = extentOf(image, area, kBlue) | extentOf(image, area, kOrange);
    ASSERT_FALSE(drawn.isEmpty());
    const PictureView& v = painter.view();
    const QPointF topLeft = v.toUnits(drawn.topLeft(), area.size());
    const QPointF bottomRight = v.toUnits(drawn.bottomRight() + QPoint(1, 1), area.size());
    const double tolerance = 1.01 * v.unitsPerPixel + double(cell); // a pixel and a cell
    EXPECT_NEAR(topLeft.x(), -1000, tolerance);
    EXPECT_NEAR(topLeft.y(), 1000, tolerance); // y grows upward
    EXPECT_NEAR(bottomRight.x(), 2000, tolerance);
    EXPECT_NEAR(bottomRight.y(), -500, tolerance);
    // The four-value record draws the right edge and the top, the others the rest.
    auto showsAt = [&](double x, double y, QColor colour) {
        const QPoint at = v.toPixel({x, y}, area.size()).toPoint();
        for (QPoint d : {QPoint(0, 0), QPoint(0, -1), QPoint(0, 1), QPoint(-1, 0), QPoint(1, 0)})
            if (shows(image.pixelColor(at + d), colour))
                return true;
        return false;
    };
    EXPECT_TRUE(showsAt(500, 1000, kOrange));
    EXPECT_TRUE(showsAt(2000, 250, kOrange));
    EXPECT_TRUE(showsAt(500, -500, kBlue));
    EXPECT_FALSE(showsAt(500, -500, kOrange));
    EXPECT_EQ(image.text(QString::fromLatin1(kViewTextKey)).split(QLatin1Char(' ')).size(), 5);
}

TEST(PicturePainter, RunOverlayColoursDoneRecordsAndSkipsTheOnesBeforeTheStart)
{
    // Off the x axis, so that no pixel of the line is drawn over the axis.
    JobBytes job(40);
    for (int i = 0; i < 40; ++i)
        job.record(1, {i * 100, 500});
    PicturePtr p = pictureOf(job.bytes, 11.5f, 11); // the run starts at record 11
    PicturePainter painter;
    painter.setPicture(p);
    painter.setSize({420, 200});
    painter.setView(p->fit(painter.area().size()));
    const QRect area = painter.area();

    const QImage idle = painter.paint({});
    const int line = countOf(idle, area, kBlue) + countOf(idle, area, kGrey);
    EXPECT_GT(countOf(idle, area, kGrey), 0);
    EXPECT_EQ(countOf(idle, area, kGreen), 0);

    PictureState running;
    running.doneBefore = 31; // records 11 to 30 done, 31 in flight
    running.inFlight = {QPointF(3000, 500)};
    const QImage mid = painter.paint(running);
    const int grey = countOf(mid, area, kGrey), green = countOf(mid, area, kGreen),
              blue = countOf(mid, area, kBlue);
    EXPECT_GT(green, 0);
    EXPECT_GT(blue, 0);
    // The line from x 0 to 3900 is split about 10 : 20 : 9 (the ring hides a few pixels).
    EXPECT_NEAR(double(green) / (grey + green + blue), 20.0 / 39, 0.06);
    EXPECT_LE(grey + green + blue, line);
    // The done part lies left of the part to come.
    EXPECT_LT(extentOf(mid, area, kGreen).right(), extentOf(mid, area, kBlue).left());
}

TEST(PicturePainter, TellsFinishedFromSentAndNotFinished)
{
    JobBytes job(40);
    for (int i = 0; i < 40; ++i)
        job.record(0, {i * 100, 500});
    PicturePainter painter = fitted(pictureOf(job.bytes));
    const QRect area = painter.area(), legend = legendOf(painter);

    // Records 1 to 30 sent; 11 to 20 never reported done; 31 on not sent.
    PictureState ended;
    ended.doneBefore = 31;
    addRecord(ended.unfinished, 11);
    for (qint64 r = 12; r <= 20; ++r)
        addRecord(ended.unfinished, r);
    ASSERT_EQ(ended.unfinished, (RecordRanges{{11, 20}}));
    EXPECT_TRUE(holdsRecord(ended.unfinished, 11));
    EXPECT_TRUE(holdsRecord(ended.unfinished, 20));
    EXPECT_FALSE(holdsRecord(ended.unfinished, 10));
    EXPECT_FALSE(holdsRecord(ended.unfinished, 21));
    const QImage image = painter.paint(ended);
    const int green = countOf(image, area, kGreen), pink = countOf(image, area, kPink),
              blue = countOf(image, area, kBlue);
    EXPECT_NEAR(double(pink) / (green + pink + blue), 10.0 / 39, 0.06);
    EXPECT_NEAR(double(green) / (green + pink + blue), 19.0 / 39, 0.06);
    // Finished, then not finished, then finished again, then not sent, from left to right.
    EXPECT_LT(extentOf(image, area, kPink).right(), extentOf(image, area, kBlue).left());
    EXPECT_LT(extentOf(image, area, kGreen).left(), extentOf(image, area, kPink).left());
    EXPECT_GT(countOf(image, legend, kPink), 0) << "the legend names the colour";

    // Nothing unfinished: no such colour, and no such line in the legend.
    PictureState clean;
    clean.doneBefore = 31;
    EXPECT_EQ(countOf(painter.paint(clean), image.rect(), kPink), 0);
}

TEST(PicturePainter, LegendTellsARunAndBladeEnterOnlyWhenTheyAreDrawn)
{
    PicturePtr p = pictureOf(JobBytes(3).record(0, {0, 0}).record(1, {500, 500}).record(0, {900, 0}).bytes);
    ASSERT_EQ(p->bladeRecord, 2);
    PicturePainter painter = fitted(p);
    const QRect area = painter.area(), legend = legendOf(painter);

    const QImage idle = painter.paint({});
    EXPECT_EQ(countOf(idle, idle.rect(), kGreen), 0) << "no \"done\" without a run";
    EXPECT_EQ(countOf(idle, idle.rect(), kPurple), 0) << "no diamond unless Blade Enter is ticked";

    PictureState blade;
    blade.bladeEnter = true;
    const QImage marked = painter.paint(blade);
    EXPECT_GT(countOf(marked, area, kPurple), 0);
    EXPECT_GT(countOf(marked, legend, kPurple), 0);
    EXPECT_EQ(countOf(marked, legend, kGreen), 0);

    PictureState running;
    running.doneBefore = 2;
    EXPECT_GT(countOf(painter.paint(running), legend, kGreen), 0) << "\"done\" once a run is drawn";
}

TEST(PicturePainter, ALongLineHasTheSameWeightEverywhere)
{
    // A shallow straight line, in a picture whose grid cells do not line up with its pixels:
    // each column of pixels it crosses holds the same ink, not one pixel here and two there.
    const QByteArray job = JobBytes(2).record(0, {0, 0}).record(0, {100000, 23000}).bytes;
    for (const QSize size : {QSize(700, 400), QSize(613, 377), QSize(1024, 700)}) {
        SCOPED_TRACE(size.width());
        PicturePainter painter;
        painter.setPicture(pictureOf(job, 11.5f));
        painter.setSize(size);
        const QRect area = painter.area();
        painter.setView(painter.picture()->fit(area.size()));
        const QImage image = painter.paint({});
        double least = 1e9, most = 0;
        const QRect drawn = extentOf(image, area, kBlue);
        // The middle of the line, away from its rounded ends.
        for (int x = drawn.left() + 10; x < drawn.right() - 10; ++x) {
            double ink = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                ink += (255 - image.pixelColor(x, y).red()) / double(255 - kBlue.red());
            least = std::min(least, ink);
            most = std::max(most, ink);
        }
        EXPECT_GT(least, 0.7);
        EXPECT_LT(most / least, 1.6) << "a staircase of one and two pixels";
    }
}

TEST(PicturePainter, ZoomedInASmallJobStaysThinLines)
{
    // A diagonal of 100 units seen at 8 pixels a unit: as a line, not as 8-pixel blocks.
    PicturePtr p = pictureOf(JobBytes(2).record(0, {0, 0}).record(0, {100, 100}).bytes);
    ASSERT_EQ(p->kept.size(), 2u);
    for (qreal dpr : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(dpr);
        PicturePainter painter;
        painter.setPicture(p);
        painter.setSize({400, 300});
        painter.setDevicePixelRatio(dpr);
        PictureView zoomed;
        zoomed.centerX = zoomed.centerY = 50;
        zoomed.unitsPerPixel = 1.0 / 8;
        painter.setView(zoomed);
        const QImage image = painter.paint({});
        ASSERT_EQ(image.size(), QSize(qRound(400 * dpr), qRound(300 * dpr)));
        // Less the last row, which the legend's edge shares.
        const QRect area = QRect(QPoint(), painter.area().size() * dpr).adjusted(0, 0, 0, -2);
        // The diagonal crosses every row of the area. A line 1.5 pixels wide, antialiased,
        // touches about 4 pixels of a row; blocks of a unit, 8 pixels a side, at least 8.
        int rows = 0, widest = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            int painted = 0;
            for (int x = area.left(); x <= area.right(); ++x)
                painted += image.pixelColor(x, y) != QColor(Qt::white);
            rows += painted > 0;
            widest = std::max(widest, painted);
        }
        EXPECT_EQ(rows, area.height()) << "one unbroken line";
        EXPECT_LE(widest, 6 * dpr) << "a band, not a line";
    }
}

TEST(RunPictureState, FollowsTheRunsRecord)
{
    RunModel record;
    record.beginRecords(true, 3);
    record.setTotal(4);
    record.recordRead(true); // record 3: nothing to send
    record.recordRead(false);
    const std::vector<qint32> coords{10, 20, 30, 40};
    record.frameOut(4, buildFrame(2, coords).view());
    record.frameSent();
    // Record 4 in flight: the records before it done, one ring where it ends.
    PictureState running = runPictureState(record.runState(), false);
    EXPECT_EQ(running.doneBefore, 4);
    ASSERT_TRUE(running.inFlight.has_value());
    EXPECT_EQ(*running.inFlight, QPointF(30, 40));
    // Stopped with it in flight: it is among those the cutter never said were done.
    record.end(Outcome::fromFailure({ErrorKind::Stopped, {}, {}}));
    const PictureState stopped = runPictureState(record.runState(), true);
    EXPECT_EQ(stopped.doneBefore, 5);
    EXPECT_FALSE(stopped.inFlight.has_value());
    EXPECT_EQ(stopped.unfinished, (RecordRanges{{4, 4}}));
    EXPECT_TRUE(stopped.bladeEnter);
    // Nothing to show for a console command.
    record.beginRecords(false);
    EXPECT_EQ(runPictureState(record.runState(), false).doneBefore, 0);
}

TEST(PreviewBuilder, TellsHowFarItHasRead)
{
    JobFiles files;
    JobBytes job(70000);
    for (int i = 0; i < 70000; ++i)
        job.record(0, {i % 700, i / 700});
    PictureRequest r;
    r.path = files.write(QStringLiteral("big.bin"), job.bytes);
    BuildProgress progress;
    ASSERT_NE(buildPicture(r, nullptr, &progress), nullptr);
    EXPECT_EQ(progress.count.load(), 70000);
    EXPECT_GE(progress.records.load(), 65536) << "told along the way, not only at the end";
    EXPECT_LE(progress.records.load(), 70000);
}

TEST(PreviewBuilder, DeliversOnlyTheLatestRequest)
{
    JobFiles files;
    PreviewBuilder builder;
    QSignalSpy built(&builder, &PreviewBuilder::built);
    PictureRequest r;
    r.size = 11.5f;
    for (int i = 1; i <= 5; ++i) {
        r.path = files.write(QStringLiteral("j%1.bin").arg(i), JobBytes(1).record(1, {i, i}).bytes);
        builder.request(r);
    }
    // Pictures of earlier requests may slip through while the later ones come, but never
    // after a later one: the delivered jobs go up, and end with the latest.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !built.isEmpty() && built.last().at(0).value<PicturePtr>()->request.path == r.path;
    }, 5000));
    int previous = 0;
    for (const auto& args : built) {
        const PicturePtr p = args.at(0).value<PicturePtr>();
        ASSERT_NE(p, nullptr);
        EXPECT_GT(p->minX, previous) << "a picture of an older request came after a newer one";
        previous = static_cast<int>(p->minX);
    }
    EXPECT_EQ(previous, 5);
}

// A picture whose build ends after a newer request came is never delivered, even from a build
// that finished without heeding the request to give up.
TEST(PreviewBuilder, APictureOvertakenByANewerRequestIsDropped)
{
    JobFiles files;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> builds{0};
    PreviewBuilder builder(nullptr, [&](const PictureRequest& r, const CancelToken*, BuildProgress*) {
        if (builds++ == 0) {
            entered.set_value();
            released.wait();
        }
        return buildPicture(r);
    });
    QSignalSpy built(&builder, &PreviewBuilder::built);
    PictureRequest first, second;
    first.size = second.size = 11.5f;
    first.path = files.write(QStringLiteral("first.bin"), JobBytes(1).record(1, {1, 1}).bytes);
    second.path = files.write(QStringLiteral("second.bin"), JobBytes(1).record(1, {2, 2}).bytes);
    builder.request(first);
    entered.get_future().wait();
    builder.request(second);
    release.set_value();
    // Deliveries are queued in order: once the second's picture is here, any of the first's
    // would be too.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !built.isEmpty() && built.last().at(0).value<PicturePtr>()->request.path == second.path;
    }, 5000));
    for (const auto& args : built)
        EXPECT_EQ(args.at(0).value<PicturePtr>()->request.path, second.path) << "an overtaken picture was delivered";
}

int main(int argc, char** argv)
{
    const OwnHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
