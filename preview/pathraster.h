#pragma once

#include <QtGlobal>
#include <algorithm>
#include <vector>

// A job's path drawn into a grid of square cells, each 2^shift coordinate units wide, with
// the bottom-left cell at (originX, originY) and y growing upward. A cell keeps the last
// record whose path crosses it, as (record << 1) | 1 for a four-value record and record << 1
// for a two-value one; 0 where the path never goes. Drawing in file order, a later record
// takes the cell: colouring cells by their record paints the path as a pen would.
class PathRaster {
public:
    static quint32 cellValue(qint64 record, bool fourValue)
    {
        return static_cast<quint32>(record << 1) | (fourValue ? 1u : 0u);
    }

    PathRaster() = default;
    PathRaster(PathRaster&& other) noexcept { *this = std::move(other); }
    PathRaster& operator=(PathRaster&& other) noexcept;
    PathRaster(const PathRaster&) = delete;
    PathRaster& operator=(const PathRaster&) = delete;
    ~PathRaster();

    // A grid of side x side cells that takes every point: it starts at one unit a cell and
    // coarsens (doubling the cells, merging four into one) when a point falls outside.
    static PathRaster growing(int side);
    // A fixed grid of width x height cells: the path outside it is clipped.
    static PathRaster fixed(qint64 originX, qint64 originY, int shift, int width, int height);

    // Draws the path on from the last point to (x, y) for the cell value given; the first
    // point is a dot.
    void lineTo(qint64 x, qint64 y, quint32 value);

    // The cell the last point fell in, in units: [x0, x1) x [y0, y1). A later point inside it
    // draws no line, only takes the cell: *slot = value. Callers with many points (a long
    // job mostly stays in one cell) do that themselves and call lineTo only on leaving it.
    struct Cell {
        qint64 x0, x1, y0, y1;
        quint32* slot; // a spare word when the cell is outside a fixed grid
    };
    Cell lastCell();

    int width() const { return m_w; }
    int height() const { return m_h; }
    int shift() const { return m_shift; }
    qint64 originX() const { return m_x0; }
    qint64 originY() const { return m_y0; }
    bool isEmpty() const { return m_w == 0; }
    // The bounds of every point drawn, in units.
    qint64 minX() const { return m_minX; }
    qint64 maxX() const { return m_maxX; }
    qint64 minY() const { return m_minY; }
    qint64 maxY() const { return m_maxY; }
    // Cell cx, cy counted from the bottom left.
    quint32 at(int cx, int cy) const { return m_cells[index(cx, cy)]; }

private:
    // Cells are stored in tiles of 32 x 32, a page each: a path across the grid touches a few
    // pages, not one a row, and coarsening visits only the tiles the path reached.
    static constexpr int kTileShift = 5;
    static constexpr int kTileSide = 1 << kTileShift;
    static constexpr int kTileCells = kTileSide * kTileSide;

    size_t index(qint64 cx, qint64 cy) const
    {
        const auto tile = static_cast<size_t>((cy >> kTileShift) * m_tilesW + (cx >> kTileShift));
        return (tile << (2 * kTileShift)) |
               static_cast<size_t>(((cy & (kTileSide - 1)) << kTileShift) | (cx & (kTileSide - 1)));
    }
    size_t cellCount() const { return m_tiles.size() * kTileCells; }
    quint32* zeroedCells() const;
    void freeCells(quint32* cells) const;
    void allocate(int w, int h);
    void coarsenFor(qint64 x, qint64 y);
    void plot(qint64 cx0, qint64 cy0, qint64 cx1, qint64 cy1, quint32 value);
    void line(int x0, int y0, int x1, int y1, quint32 value);
    void set(qint64 cx, qint64 cy, quint32 value)
    {
        const size_t i = index(cx, cy);
        m_cells[i] = value;
        m_tiles[i >> (2 * kTileShift)] = 1;
    }

    quint32* m_cells = nullptr; // zero pages from the system, touched only where the path goes
    quint32* m_spare = nullptr; // the next grid while coarsening; all zero between
    std::vector<quint8> m_tiles, m_spareTiles; // the tiles the path reached
    int m_tilesW = 0;
    quint32 m_outside = 0; // what a cell outside a fixed grid takes
    qint64 m_x0 = 0, m_y0 = 0;
    int m_shift = 0;
    int m_w = 0, m_h = 0;
    bool m_growing = false;
    bool m_started = false;
    bool m_prevInside = false;
    // The last point, in units and in cells; and every point's bounds, in units.
    qint64 m_px = 0, m_py = 0, m_pcx = 0, m_pcy = 0;
    qint64 m_minX = 0, m_maxX = 0, m_minY = 0, m_maxY = 0;
};
