#pragma once

#include <QProgressBar>

// The run's progress bar. Its words come in a long form and a short one; the bar shows the
// long one where it fits and the short one where it does not, so it never needs more room
// than the short one's longest.
class RunProgressBar : public QProgressBar {
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;

    void setWords(const QString& full, const QString& compact = {});
    QString text() const override;
    // Room for words of this width, as the style draws them inside the bar.
    bool fits(const QString& words) const;
    // The narrowest the bar may be and still show compact words this long.
    void reserveFor(const QString& longestCompact);

private:
    QString m_full;
    QString m_compact;
};
