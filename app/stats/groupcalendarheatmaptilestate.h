#pragma once
// The group's hop calendar: hops with an agreed time counted per local calendar day, month by
// month, within the range from the earliest hop's month to the current or latest hop's month.

#include "records.h"

#include <QAbstractListModel>
#include <QColor>
#include <QDate>
#include <QHash>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

namespace zelvora::platform {
class Clock;
}

namespace zelvora {

/// State of the GroupCalendarHeatmapTile view: one list row per month page of the range (the
/// month calendar pages through them), each with its day cells in weeks that start on Monday,
/// and the visible month with its header, badge and arrows.
class GroupCalendarHeatmapTileState : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    /// The width the inspector offers the tile.
    Q_PROPERTY(qreal tileWidth READ tileWidth WRITE setTileWidth NOTIFY tileWidthChanged)
    /// The first day of the month shown.
    Q_PROPERTY(QDate visibleMonth READ visibleMonth NOTIFY visibleMonthChanged)
    /// Index of the visible month among the pages.
    Q_PROPERTY(int visiblePage READ visiblePage NOTIFY visibleMonthChanged)
    /// "March 2026".
    Q_PROPERTY(QString visibleMonthTitle READ visibleMonthTitle NOTIFY visibleMonthChanged)
    /// "No confirmed hops", "1 confirmed hop", "3 confirmed hops".
    Q_PROPERTY(QString monthTotalText READ monthTotalText NOTIFY visibleMonthChanged)
    /// Week rows of the visible month's grid (4 to 6): the calendar's height.
    Q_PROPERTY(int visibleWeekRows READ visibleWeekRows NOTIFY visibleMonthChanged)
    Q_PROPERTY(bool canGoPrevious READ canGoPrevious NOTIFY visibleMonthChanged)
    Q_PROPERTY(bool canGoNext READ canGoNext NOTIFY visibleMonthChanged)
    /// "Mon" … "Sun".
    Q_PROPERTY(QStringList weekdayLabels READ weekdayLabels CONSTANT)
    /// The five legend swatches, emptiest first.
    Q_PROPERTY(QVariantList legendColors READ legendColors CONSTANT)
    /// The month calendar's own page animation (ease-out-cubic).
    Q_PROPERTY(int pageDuration MEMBER kPageDuration CONSTANT)
public:
    enum Role {
        MonthRole = Qt::UserRole + 1,
        TitleRole,
        /// 4 to 6.
        WeekRowsRole,
        /// weekRows × 7 maps: day (0 for a day of a neighbouring month, not shown), count,
        /// countText, isToday, fillColor, borderColor, dayNumberColor.
        CellsRole,
    };

    explicit GroupCalendarHeatmapTileState(QObject *parent = nullptr);
    ~GroupCalendarHeatmapTileState() override;

    /// The system clock when none is given.
    void setClock(const platform::Clock *clock);
    /// Rebuilds the counts and the range. The first group opens the current month (kept within
    /// the range); later ones keep the visible month, pulled back into the new range.
    void setGroup(const Group &group);

    qreal tileWidth() const { return m_tileWidth; }
    void setTileWidth(qreal width);
    QDate visibleMonth() const { return _visibleMonth; }
    int visiblePage() const;
    QString visibleMonthTitle() const;
    QString monthTotalText() const;
    int visibleWeekRows() const { return _visibleMonth.isValid() ? weekRowsOf(_visibleMonth) : 0; }
    bool canGoPrevious() const { return _visibleMonth.isValid() && _visibleMonth != _minimumMonth; }
    bool canGoNext() const { return _visibleMonth.isValid() && _visibleMonth != _maximumMonth; }
    static QStringList weekdayLabels();
    static QVariantList legendColors();

    /// The arrows: a month back (−1) or on (+1), within the range. Once the calendar is known
    /// it is asked to page (pageRequested) and its report moves the visible month.
    Q_INVOKABLE void changeMonth(int delta) { _changeMonth(delta); }
    /// The month calendar exists and pages itself from now on.
    Q_INVOKABLE void calendarCreated();
    /// The month calendar settled on a page (a swipe or a requested page).
    Q_INVOKABLE void reportPageChanged(int page);

    /// The smallest of the available width, the tile width and 92.5 % of the screen width.
    Q_INVOKABLE qreal calendarWidth(qreal availableWidth, qreal screenWidth) const;
    /// A seventh of the width, kept between 42 and 76.
    Q_INVOKABLE static qreal rowHeight(qreal width);
    /// 0.42 of a seventh of the width, kept between 18 and 26.
    Q_INVOKABLE static qreal weekdayRowHeight(qreal width);
    /// Side of a day's square in its cell (1.5 units of margin each side, 2 above and below).
    Q_INVOKABLE static qreal daySide(qreal cellWidth, qreal cellHeight);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void tileWidthChanged();
    void visibleMonthChanged();
    /// Asks the month calendar to animate to a page.
    void pageRequested(int page);

private:
    struct CalendarMetrics {
        /// Month key → day of month → hops that day.
        QHash<int, QHash<int, int>> countsPerDay;
        QHash<int, int> busiestDay;
        QHash<int, int> monthTotal;
    };

    /// year × 100 + month.
    static int _monthKey(QDate month) { return month.year() * 100 + month.month(); }
    static QDate _monthStart(QDate day) { return QDate(day.year(), day.month(), 1); }
    static QDate _monthEnd(QDate month);
    static QDate _clampMonth(QDate month, QDate minimum, QDate maximum);
    static bool _isSameMonth(QDate a, QDate b) { return a.year() == b.year() && a.month() == b.month(); }
    static CalendarMetrics _buildMetrics(const Group &group, const QTimeZone &zone);
    void _changeMonth(int delta);

    /// Monday-first weeks the month touches.
    static int weekRowsOf(QDate month);
    QDate localDate(Instant t) const;
    QVariantList cellsOf(QDate month) const;
    void setVisibleMonth(QDate month);

    static constexpr int kPageDuration = 280;

    const platform::Clock *m_clock = nullptr;
    QTimeZone m_zone;
    QDate m_today;
    CalendarMetrics m_metrics;
    QDate _minimumMonth;
    QDate _maximumMonth;
    QDate _visibleMonth;
    bool m_calendarKnown = false;
    qreal m_tileWidth = 0;
};

} // namespace zelvora
