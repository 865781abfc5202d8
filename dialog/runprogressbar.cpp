/*
 * Chooses between the two forms of the words each time text() is asked, so a change of width needs
 * no new setWords().
 */
#include "runprogressbar.h"

bool RunProgressBar::fits(const QString& words) const
{
    // The style keeps a little room at either end of the bar.
    return fontMetrics().horizontalAdvance(words) + 4 * fontMetrics().averageCharWidth() <= width();
}

void RunProgressBar::reserveFor(const QString& longestCompact)
{
    // The same margin as in fits(), so compact words up to this length fit at the minimum width.
    setMinimumWidth(fontMetrics().horizontalAdvance(longestCompact) + 4 * fontMetrics().averageCharWidth());
}

void RunProgressBar::setWords(const QString& full, const QString& compact)
{
    if (full == m_full && compact == m_compact)
        return;
    m_full = full;
    m_compact = compact;
    update();
}

QString RunProgressBar::text() const
{
    return m_compact.isEmpty() || fits(m_full) ? m_full : m_compact;
}
