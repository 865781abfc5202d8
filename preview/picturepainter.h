#pragma once

#include "jobpicture.h"
#include "runmodel.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <optional>
#include <utility>
#include <vector>

// What a picture shows besides the path: where a run stands.
struct PictureState {
    // Records before this one were sent, and are done unless listed as unfinished; 0 when no
    // run is shown.
    qint64 doneBefore = 0;
    // Records sent whose end the cutter never reported.
    RecordRanges unfinished;
    // Where the record in flight ends, in scaled units: one ring marks it.
    std::optional<QPointF> inFlight;
    // The first code-1 record goes out as 15: mark it.
    bool bladeEnter = false;
};

// The picture's state for a run as its record has it, running or ended: the same for every
// front end that draws one.
PictureState runPictureState(const RunState& run, bool bladeEnter);

// Paints a job's picture: the path in the drawing area, y growing upward, and a legend strip
// beneath it. What it worked out for one picture, view and size is kept, so a change of state
// alone (a run moving on) only recolours. With no picture it paints an empty area.
//
// Colours: a record's path in the colour of its class, grey before the record the run starts
// at, green once done; the record in flight ringed in red; the first code-1 record (which
// goes out as code 15 with Blade Enter) marked by a purple diamond when Blade Enter is asked
// for; records sent and not reported finished in orange.
class PicturePainter {
public:
    void setPicture(PicturePtr picture);
    void setView(const PictureView& view);
    // size is in logical pixels; the image has ratio device pixels to each.
    void setSize(QSize size);
    void setDevicePixelRatio(qreal ratio);
    const PicturePtr& picture() const { return m_picture; }
    const PictureView& view() const { return m_view; }
    // The part of the image that shows the path, above the legend.
    QRect area() const { return areaFor(m_size); }
    static QRect areaFor(QSize size);

    // The image also carries, as text, the view ("Kerfline-View": centre x, centre y, units a
    // pixel, area width, area height) or what is shown in place of a path ("Kerfline-Message").
    QImage paint(const PictureState& state);

private:
    QSize deviceArea() const;
    void sample();
    void colour(QImage& image, const PictureState& state) const;
    bool drawsLines() const;
    void drawLines(class QPainter& p, const PictureState& state) const;
    void drawLegend(class QPainter& p, const PictureState& state) const;

    PicturePtr m_picture;
    PictureView m_view;
    QSize m_size;
    qreal m_dpr = 1.0;
    std::vector<quint32> m_samples; // the cell value shown at each pixel of the area
    std::vector<quint8> m_alpha;    // how much of each pixel the path covers, 0 to 255
    bool m_sampled = false;
};

// The whole job fitted into an image of this size.
QImage paintWholeJob(const PicturePtr& picture, QSize size, const PictureState& state = {});

inline const char* const kViewTextKey = "Kerfline-View";
inline const char* const kMessageTextKey = "Kerfline-Message";
