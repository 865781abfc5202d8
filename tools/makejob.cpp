// Writes the example job: a rounded rectangle with a slot, drawn with two-value lines and
// moves and four-value arcs, plus one skipped marker record.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QtEndian>
#include <cstdio>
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
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes kerfline's example job: a rounded "
                                                    "rectangle with a slot."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("OUT.bin"), QStringLiteral("the file to write"));
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "kerfline-makejob: %s\n%s", qPrintable(parser.errorText()),
                     qPrintable(parser.helpText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "kerfline-makejob: one file to write is needed\n%s",
                     qPrintable(parser.helpText()));
        return 2;
    }
    const QString path = parser.positionalArguments()[0];
    const auto records = roundedRectangle();
    QByteArray out;
    put32(out, static_cast<quint32>(records.size()));
    for (const auto& r : records) {
        put32(out, r.code);
        for (qint32 c : r.coords)
            put32(out, static_cast<quint32>(c));
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size()) {
        std::fprintf(stderr, "kerfline-makejob: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(f.errorString()));
        return 1;
    }
    return 0;
}
