#pragma once

#include <QLabel>

// A one-line label that never widens its window: text longer than the room it has is cut
// with an ellipsis, and the whole text is its tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;
    bool isElided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};
