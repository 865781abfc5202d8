#pragma once

#include <QScrollArea>

// The window's fields, console and preview: as tall and wide as they ask where the screen has
// room; on a screen too small for them (a laptop at 200 %), as small as a few lines, and they
// scroll, so that the status line above and OK and Cancel beneath never leave the screen.
class FieldsArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QScrollArea::sizeHint(); }
    QSize minimumSizeHint() const override
    {
        const QSize least(fontMetrics().averageCharWidth() * 24, fontMetrics().height() * 4);
        return widget() ? widget()->minimumSizeHint().boundedTo(least) : least;
    }
};
