#pragma once

#include "jobpicture.h"
#include "picturepainter.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

class PreviewBuilder;

// The job as a picture, beside the dialog's fields. It is built off the GUI thread a moment
// after the job or the size last changed; until then the last picture (or a word on what is
// happening) stays. The wheel (or + and - once it has the focus) zooms, dragging pans, a
// double-click (or 0) fits the whole job again; a sharper picture of the new view follows
// shortly. During a run it shows where the run stands, redrawn at most about 30 times a
// second, and once the run has ended it keeps showing what was done, in the same view, until
// another job or size is set or the next run begins. The bottom line tells the coordinates
// under the mouse, scaled and raw.
class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    explicit PreviewPanel(QWidget* parent = nullptr);
    ~PreviewPanel() override;

    // The job to show at this size; the run would start at fromRecord.
    void setJob(const QString& path, float size, qint64 fromRecord);
    // Shown in place of a picture, until the next setJob (a size that is not valid, say).
    void showProblem(const QString& text);
    // Where a run stands; an empty state shows none.
    void setRunState(const PictureState& state);
    // A run begins: the last one's state goes, and the picture follows the run's start.
    void beginRun();
    // Whether the record that would go out as code 15 is marked.
    void setBladeEnter(bool on);
    const PictureState& runState() const { return m_state; }

    // What is on show, and the view it is shown in.
    const PicturePtr& picture() const { return m_painter.picture(); }
    const PictureView& view() const { return m_view; }
    // The drawing area, in this widget's pixels.
    QRect drawingArea() const;
    QString pointerText() const { return m_pointer; }
    // What is shown in place of a picture, if anything: a problem, or that the job is
    // being read.
    QString shownText() const
    {
        return !problem().isEmpty() ? problem() : !picture() && m_haveJob ? readingText() : QString();
    }
    // What is shown in place of a picture, if anything.
    QString problem() const
    {
        return !m_problem.isEmpty() || !picture() ? m_problem : picture()->problem();
    }

signals:
    // A picture arrived from the builder and is on show.
    void pictureShown();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void build();
    void onBuilt(PicturePtr picture);
    void changeView(const PictureView& view);
    void zoom(QPointF at, double factor);
    void fitWhole();
    void redraw(); // soon, at most about 30 times a second
    void updatePointer(QPointF at);
    void showTip();
    QRect imageRect() const;
    QString readingText() const;

    PreviewBuilder* m_builder;
    QTimer m_buildSoon;  // a pause in the changes, then one build
    QTimer m_redrawSoon; // paints coalesced into frames
    QTimer m_readingTick; // tells how far the reading has got
    PictureRequest m_job;
    qint64 m_nextFrom = 1; // the start asked for last, drawn once no ended run is on show
    bool m_haveJob = false;
    PicturePtr m_whole;     // the whole job, for fitting and for a new view until its own
    PicturePainter m_painter;
    PictureView m_view;
    bool m_fitting = true; // the view follows the whole job until the user zooms or pans
    PictureState m_state;
    QImage m_image;
    bool m_stale = true;
    QString m_problem;
    QString m_pointer;
    bool m_dragging = false;
    QPointF m_dragFrom;
    PictureView m_dragView;
};
