/*
 * Draws a path of points as lines of cells in a tiled grid. lineTo turns each point into a cell,
 * plot clips the line from the previous cell, and line sets the cells between. A growing grid
 * calls coarsenFor when a point falls outside, which moves the cells into a second buffer at a
 * larger shift and swaps the two; a fixed grid clips instead. Both buffers take their size from
 * m_tiles, so that vector must be sized before cells are allocated and kept until they are freed.
 */
#include "pathraster.h"

#include <cmath>
#include <cstdlib>
#include <new>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

quint32* PathRaster::zeroedCells() const
{
    const size_t bytes = cellCount() * sizeof(quint32);
#ifdef Q_OS_UNIX
    // Fresh anonymous pages read as zero and cost nothing until written.
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
#else
    void* p = std::calloc(bytes, 1);
    if (!p)
        throw std::bad_alloc();
#endif
    return static_cast<quint32*>(p);
}

void PathRaster::freeCells(quint32* cells) const
{
    if (!cells)
        return;
#ifdef Q_OS_UNIX
    ::munmap(cells, cellCount() * sizeof(quint32));
#else
    std::free(cells);
#endif
}

PathRaster::~PathRaster()
{
    freeCells(m_cells);
    freeCells(m_spare);
}

PathRaster& PathRaster::operator=(PathRaster&& o) noexcept
{
    if (this == &o)
        return *this;
    // Freed before m_tiles is replaced, since freeCells works out the length to unmap from it. The
    // other raster is left with null pointers, so its destructor frees nothing.
    freeCells(m_cells);
    freeCells(m_spare);
    m_cells = std::exchange(o.m_cells, nullptr);
    m_spare = std::exchange(o.m_spare, nullptr);
    m_tiles = std::move(o.m_tiles);
    m_spareTiles = std::move(o.m_spareTiles);
    m_tilesW = o.m_tilesW;
    m_x0 = o.m_x0;
    m_y0 = o.m_y0;
    m_shift = o.m_shift;
    m_w = std::exchange(o.m_w, 0);
    m_h = std::exchange(o.m_h, 0);
    m_growing = o.m_growing;
    m_started = o.m_started;
    m_prevInside = o.m_prevInside;
    m_px = o.m_px;
    m_py = o.m_py;
    m_pcx = o.m_pcx;
    m_pcy = o.m_pcy;
    m_minX = o.m_minX;
    m_maxX = o.m_maxX;
    m_minY = o.m_minY;
    m_maxY = o.m_maxY;
    return *this;
}

void PathRaster::allocate(int w, int h)
{
    m_w = w;
    m_h = h;
    // Rounded up to whole tiles: 2048 cells take 64 tiles, 33 cells take 2.
    m_tilesW = ((w - 1) >> kTileShift) + 1;
    m_tiles.assign(static_cast<size_t>(m_tilesW) * (((h - 1) >> kTileShift) + 1), 0);
    m_cells = zeroedCells();
}

PathRaster PathRaster::growing(int side)
{
    PathRaster r;
    r.m_growing = true;
    r.allocate(side, side);
    return r;
}

PathRaster PathRaster::fixed(qint64 originX, qint64 originY, int shift, int width, int height)
{
    PathRaster r;
    r.m_x0 = originX;
    r.m_y0 = originY;
    r.m_shift = shift;
    r.allocate(width, height);
    return r;
}

void PathRaster::lineTo(qint64 x, qint64 y, quint32 value)
{
    // The shift rounds down, so a point just left of the origin falls in cell -1, not in cell 0.
    qint64 cx = (x - m_x0) >> m_shift;
    qint64 cy = (y - m_y0) >> m_shift;
    if (!m_started) {
        m_started = true;
        m_minX = m_maxX = x;
        m_minY = m_maxY = y;
        if (m_growing) {
            // Start with the point in the middle, at one unit a cell.
            m_x0 = x - m_w / 2;
            m_y0 = y - m_h / 2;
            cx = m_w / 2;
            cy = m_h / 2;
        }
        m_pcx = cx;
        m_pcy = cy;
    }
    // As unsigned numbers negative cells become huge, so one comparison checks both ends.
    bool inside = static_cast<quint64>(cx) < static_cast<quint64>(m_w) &&
                  static_cast<quint64>(cy) < static_cast<quint64>(m_h);
    if (!inside && m_growing) {
        // This moves the origin and the shift and converts the previous cell as well; the new
        // point's cell must then be worked out again.
        coarsenFor(x, y);
        cx = (x - m_x0) >> m_shift;
        cy = (y - m_y0) >> m_shift;
        inside = true;
    }
    m_minX = std::min(m_minX, x);
    m_maxX = std::max(m_maxX, x);
    m_minY = std::min(m_minY, y);
    m_maxY = std::max(m_maxY, y);
    // The line includes the cell it starts from, so that cell takes the new value as well. Within
    // one cell, or for the first point, a single set is enough.
    if (cx != m_pcx || cy != m_pcy) {
        plot(m_pcx, m_pcy, cx, cy, value);
    } else if (inside) {
        set(cx, cy, value);
    }
    m_px = x;
    m_py = y;
    m_pcx = cx;
    m_pcy = cy;
    m_prevInside = inside;
}

PathRaster::Cell PathRaster::lastCell()
{
    const qint64 x0 = m_x0 + (m_pcx << m_shift), y0 = m_y0 + (m_pcy << m_shift);
    const qint64 side = qint64(1) << m_shift;
    // The slot is written without set, which is sound because drawing the last point has already
    // marked its tile. Coarsening swaps the buffers, so a Cell taken before it is stale.
    quint32* slot = m_prevInside ? m_cells + index(m_pcx, m_pcy) : &m_outside;
    return {x0, x0 + side, y0, y0 + side, slot};
}

// Finds the smallest larger shift at which the old bounds and the new point fit. With 2048 cells
// and a first point at x = 0, the grid spans -1024 to 1023; a point at x = 1500 gives shift 1 and
// origin 0, and lands in cell 750. The old cells for units 0 and 1 merge into cell 0.
void PathRaster::coarsenFor(qint64 x, qint64 y)
{
    const qint64 minX = std::min(m_minX, x), maxX = std::max(m_maxX, x);
    const qint64 minY = std::min(m_minY, y), maxY = std::max(m_maxY, y);
    int shift = m_shift;
    qint64 x0 = 0, y0 = 0;
    for (;;) {
        ++shift;
        // Origins on the new cells' boundaries, so old cells merge whole into new ones.
        x0 = (minX >> shift) << shift;
        y0 = (minY >> shift) << shift;
        if (((maxX - x0) >> shift) < m_w && ((maxY - y0) >> shift) < m_h)
            break;
    }
    // Carry the cells of the tiles the path reached over, leaving them zero behind.
    if (!m_spare)
        m_spare = zeroedCells();
    m_spareTiles.assign(m_tiles.size(), 0);
    for (size_t tile = 0; tile < m_tiles.size(); ++tile) {
        if (!m_tiles[tile])
            continue;
        const qint64 tx = static_cast<qint64>(tile % m_tilesW) << kTileShift;
        const qint64 ty = static_cast<qint64>(tile / m_tilesW) << kTileShift;
        quint32* src = m_cells + (tile << (2 * kTileShift));
        for (int i = 0; i < kTileCells; ++i) {
            const quint32 v = src[i];
            if (!v)
                continue;
            const qint64 cx = tx + (i & (kTileSide - 1)), cy = ty + (i >> kTileShift);
            const qint64 nx = ((m_x0 + (cx << m_shift)) - x0) >> shift;
            const qint64 ny = ((m_y0 + (cy << m_shift)) - y0) >> shift;
            const size_t n = index(nx, ny);
            // A later record has the larger value, so the maximum keeps the one drawn last.
            m_spare[n] = std::max(m_spare[n], v);
            m_spareTiles[n >> (2 * kTileShift)] = 1;
            src[i] = 0;
        }
    }
    std::swap(m_cells, m_spare);
    m_tiles.swap(m_spareTiles);
    m_x0 = x0;
    m_y0 = y0;
    m_shift = shift;
    // Taken again from the units, as the old cell numbers mean nothing in the new grid.
    m_pcx = (m_px - m_x0) >> m_shift;
    m_pcy = (m_py - m_y0) >> m_shift;
}

void PathRaster::plot(qint64 cx0, qint64 cy0, qint64 cx1, qint64 cy1, quint32 value)
{
    const qint64 w = m_w, h = m_h;
    auto inside = [&](qint64 cx, qint64 cy) { return cx >= 0 && cx < w && cy >= 0 && cy < h; };
    if (inside(cx0, cy0) && inside(cx1, cy1)) {
        line(static_cast<int>(cx0), static_cast<int>(cy0), static_cast<int>(cx1),
             static_cast<int>(cy1), value);
        return;
    }
    // Clip to the grid (Liang-Barsky), then draw what is left between whole cells.
    const double x0 = static_cast<double>(cx0), y0 = static_cast<double>(cy0);
    const double dx = static_cast<double>(cx1 - cx0), dy = static_cast<double>(cy1 - cy0);
    double t0 = 0.0, t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0, static_cast<double>(w - 1) - x0, y0, static_cast<double>(h - 1) - y0};
    // t runs from 0 at the start to 1 at the end, and each side of the grid narrows the range. In
    // a grid 10 wide, a level line from cell -5 to 15 enters at t = 0.25 and leaves at 0.7, which
    // gives cells 0 to 9.
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return;
    }
    // Rounding could step past an edge; line writes without a bounds check, so the ends are held
    // inside.
    auto clampTo = [](double v, qint64 hi) {
        return static_cast<int>(std::clamp<qint64>(std::llround(v), 0, hi - 1));
    };
    line(clampTo(x0 + t0 * dx, w), clampTo(y0 + t0 * dy, h), clampTo(x0 + t1 * dx, w),
         clampTo(y0 + t1 * dy, h), value);
}

void PathRaster::line(int x0, int y0, int x1, int y1, quint32 value)
{
    // Bresenham over every octant.
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    // err weighs steps in x against steps in y. From (0, 0) to (3, 1) it starts at 2, and the
    // cells set are (0, 0), (1, 0), (2, 1) and (3, 1).
    int err = dx + dy;
    for (;;) {
        set(x0, y0, value);
        if (x0 == x1 && y0 == y1)
            return;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}
