// Writes jobs to try kerfline with: the example job (a rounded rectangle with a slot, drawn
// with two-value lines and moves and four-value arcs, plus one skipped marker record), or a
// job of any number of records in a few shapes.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <functional>
#include <array>
#include <memory>
#include <random>
#include <vector>

namespace {
struct Record {
    quint32 code;
    std::vector<qint32> coords;
};

std::vector<Record> roundedRectangle()
{
    const qint32 w = 2000, h = 1200, r = 400; // half width, half height, corner radius
    // Arcs carry a point on the arc and the end point.
    const qint32 d = r - r * 7071 / 10000; // how far the 45-degree point sits inside a corner
    return {
        {0, {-w + r, -h}},                         // move to the bottom edge
        {1, {w - r, -h}},                          // bottom
        {2, {w - d, -h + d, w, -h + r}},           // bottom-right corner
        {1, {w, h - r}},                           // right
        {2, {w - d, h - d, w - r, h}},             // top-right corner
        {1, {-w + r, h}},                          // top
        {2, {-w + d, h - d, -w, h - r}},           // top-left corner
        {1, {-w, -h + r}},                         // left
        {2, {-w + d, -h + d, -w + r, -h}},         // bottom-left corner
        {4, {}},                                   // marker between parts: skipped
        {0, {-600, -150}},                         // move to the slot
        {17, {600, -150}},                         // slot, lower edge
        {3, {750, 0, 600, 150}},                   // slot, right end
        {17, {-600, 150}},                         // slot, upper edge
        {3, {-750, 0, -600, -150}},                // slot, left end
    };
}

void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putRecord(QByteArray& out, const Record& r)
{
    put32(out, r.code);
    for (qint32 c : r.coords)
        put32(out, static_cast<quint32>(c));
}

// The record with index i (from 0) of a job of n records in a shape; every shape starts
// with a move (code 0).
using Shape = std::function<Record(qint64 i, qint64 n)>;

// A closed five-lobed contour traced once, in lines, with an arc at every 64th record.
Record contour(qint64 i, qint64 n)
{
    auto at = [n](qint64 k) {
        const double t = 2 * M_PI * double(k) / double(std::max<qint64>(n - 1, 1));
        const double r = 15000 * (1 + 0.3 * std::cos(5 * t));
        return std::pair{qint32(std::lround(r * std::cos(t))), qint32(std::lround(r * std::sin(t)))};
    };
    const auto [x, y] = at(i);
    if (i == 0)
        return {0, {x, y}};
    if (i % 64 == 0 && i + 1 < n) {
        const auto [mx, my] = at(i);
        const auto [ex, ey] = at(i + 1);
        return {2, {mx, my, ex, ey}};
    }
    return {1, {x, y}};
}

// Parallel lines across a 30000 x 20000 rectangle, each a move and a line, going back and
// forth.
Record hatch(qint64 i, qint64 n)
{
    const qint64 lines = std::max<qint64>((n + 1) / 2, 1);
    const qint64 line = i / 2;
    const qint32 y = qint32(-10000 + 20000 * line / std::max<qint64>(lines - 1, 1));
    const bool forth = line % 2 == 0;
    const bool start = i % 2 == 0;
    return {start ? 0u : 1u, {(forth == start) ? -15000 : 15000, y}};
}

// Random strokes: a move, then a walk of 2 to 40 lines, again and again; the same seed
// gives the same job.
Shape strokes(quint32 seed)
{
    auto state = std::make_shared<std::pair<std::mt19937, std::array<qint64, 3>>>();
    state->first.seed(seed);
    state->second = {0, 0, 0}; // x, y, lines left in this stroke
    return [state](qint64, qint64) {
        auto& [rng, s] = *state;
        auto& [x, y, left] = s;
        std::uniform_int_distribution<int> step(-400, 400), length(2, 40), anywhere(-18000, 18000);
        if (left == 0) {
            x = anywhere(rng);
            y = anywhere(rng);
            left = length(rng);
            return Record{0, {qint32(x), qint32(y)}};
        }
        --left;
        x = std::clamp<qint64>(x + step(rng), -20000, 20000);
        y = std::clamp<qint64>(y + step(rng), -20000, 20000);
        return Record{1, {qint32(x), qint32(y)}};
    };
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a job to try kerfline with: the example job (a rounded rectangle with a slot), "
        "or, with --shape, a job of any number of records: a contour, a hatch, or random "
        "strokes."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("shape"),
                      QStringLiteral("demo (the example job), contour, hatch or strokes"),
                      QStringLiteral("SHAPE"), QStringLiteral("demo")});
    parser.addOption({QStringLiteral("records"),
                      QStringLiteral("how many records, for a shape other than demo (default 1000)"),
                      QStringLiteral("N"), QStringLiteral("1000")});
    parser.addOption({QStringLiteral("seed"), QStringLiteral("for strokes (default 1)"),
                      QStringLiteral("S"), QStringLiteral("1")});
    parser.addPositionalArgument(QStringLiteral("OUT.bin"), QStringLiteral("the file to write"));
    auto usage = [&](const QString& why) {
        std::fprintf(stderr, "kerfline-makejob: %s\n%s", qPrintable(why), qPrintable(parser.helpText()));
        return 2;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (parser.positionalArguments().size() != 1)
        return usage(QStringLiteral("one file to write is needed"));
    bool ok = false;
    const qint64 n = parser.value(QStringLiteral("records")).toLongLong(&ok);
    if (!ok || n < 0 || n > 2147483647)
        return usage(QStringLiteral("--records: a count from 0 to 2147483647"));
    const quint32 seed = parser.value(QStringLiteral("seed")).toUInt(&ok);
    if (!ok)
        return usage(QStringLiteral("--seed: a whole number"));
    const QString shapeName = parser.value(QStringLiteral("shape"));
    Shape shape;
    std::vector<Record> demo;
    qint64 count = n;
    if (shapeName == QLatin1String("demo")) {
        demo = roundedRectangle();
        count = static_cast<qint64>(demo.size());
        shape = [&demo](qint64 i, qint64) { return demo[static_cast<size_t>(i)]; };
    } else if (shapeName == QLatin1String("contour")) {
        shape = contour;
    } else if (shapeName == QLatin1String("hatch")) {
        shape = hatch;
    } else if (shapeName == QLatin1String("strokes")) {
        shape = strokes(seed);
    } else {
        return usage(QStringLiteral("--shape: '%1' is not demo, contour, hatch or strokes").arg(shapeName));
    }

    const QString path = parser.positionalArguments()[0];
    QFile f(path);
    auto cannot = [&] {
        std::fprintf(stderr, "kerfline-makejob: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(f.errorString()));
        return 1;
    };
    if (!f.open(QIODevice::WriteOnly))
        return cannot();
    // Written in blocks, so a job of millions of records needs little memory.
    QByteArray out;
    put32(out, static_cast<quint32>(count));
    for (qint64 i = 0; i < count; ++i) {
        putRecord(out, shape(i, count));
        if (out.size() >= (1 << 20) || i + 1 == count) {
            if (f.write(out) != out.size())
                return cannot();
            out.clear();
        }
    }
    if ((!out.isEmpty() && f.write(out) != out.size()) || !f.flush())
        return cannot();
    return 0;
}
