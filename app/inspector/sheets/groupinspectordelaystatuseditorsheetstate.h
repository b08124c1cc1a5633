#pragma once
// The delay status editor: the member says when they will arrive, relative to the hop time, as a
// number of minutes late or early on a wheel of five-minute steps or as an exact clock time. The
// state keeps every choice within 115 minutes of the hop and never in the past, re-samples the
// clock every second while open, and closes with the chosen selection or with nothing.

#include "inspector/inspectoractionmodels.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimeZone>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora::platform {
class Clock;
}

namespace zelvora {

/// The fixed texts of the GroupInspectorDelayStatusEditorSheet view.
class DelayStatusSheetTexts {
    Q_GADGET
    QML_VALUE_TYPE(delayStatusSheetTexts)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString expectedArrival MEMBER expectedArrival CONSTANT)
    Q_PROPERTY(QString copyTitle MEMBER copyTitle CONSTANT)
    Q_PROPERTY(QString copySubtitle MEMBER copySubtitle CONSTANT)
    Q_PROPERTY(QString cancel MEMBER cancel CONSTANT)
public:
    QString title = QStringLiteral("Delay Status");
    QString expectedArrival = QStringLiteral("Expected arrival");
    QString copyTitle = QStringLiteral("Copy another attendee");
    QString copySubtitle = QStringLiteral("Tap a live status below to match it instantly.");
    QString cancel = QStringLiteral("Cancel");
};

class GroupInspectorDelayStatusEditorSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelvora::DelayStatusSheetTexts texts READ texts CONSTANT)
    QML_UNCREATABLE("The group inspector opens the delay status editor.")
    /// "7:45 PM": the arrival the current choice means.
    Q_PROPERTY(QString arrivalTimeText READ arrivalTimeText NOTIFY changed)
    /// "On time", "20 min early", "1 h 5 min late".
    Q_PROPERTY(QString delayLabel READ delayLabel NOTIFY changed)
    /// "Zelvora 8:00 PM" and "Current 7:44 PM".
    Q_PROPERTY(QString hopTimeChipText READ hopTimeChipText CONSTANT)
    Q_PROPERTY(QString currentTimeChipText READ currentTimeChipText NOTIFY changed)
    Q_PROPERTY(bool isEarly READ isEarly NOTIFY changed)
    Q_PROPERTY(bool useExactTime READ useExactTime NOTIFY changed)
    Q_PROPERTY(QStringList minuteOptionLabels READ minuteOptionLabels NOTIFY changed)
    /// Where the wheel starts: the selection's index, 0 when it is not among the options.
    Q_PROPERTY(int initialWheelIndex READ initialWheelIndex CONSTANT)
    Q_PROPERTY(bool hasExactTimeRange READ hasExactTimeRange NOTIFY changed)
    Q_PROPERTY(QDateTime minimumExactTime READ minimumExactTime NOTIFY changed)
    Q_PROPERTY(QDateTime maximumExactTime READ maximumExactTime NOTIFY changed)
    Q_PROPERTY(QDateTime selectedTime READ selectedTime NOTIFY changed)
    /// "No valid delay status remains" when the current mode has nothing to choose, else empty.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    /// "Set Status" for a new status, "Update Status" for an existing one.
    Q_PROPERTY(QString saveLabel READ saveLabel CONSTANT)
    Q_PROPERTY(int copyOptionCount READ copyOptionCount CONSTANT)
    /// The copy tiles' rows (groupInspectorDelayStatusCopyOptionRow values), in option order.
    Q_PROPERTY(QVariantList copyOptionRows READ copyOptionRows CONSTANT)
    /// The hop's agreed time, local.
    Q_PROPERTY(QDateTime hopTime READ hopTime CONSTANT)
    /// The group's picture or video address shown behind the header card; empty: none.
    Q_PROPERTY(QString backgroundMedia READ backgroundMedia CONSTANT)

public:
    static DelayStatusSheetTexts texts() { return {}; }
    struct Inputs {
        std::optional<Duration> initialDelay; ///< the member's current status; negative = early
        Instant hopTime{};
        QList<GroupInspectorDelayStatusCopyOption> copyOptions;
        std::optional<QString> backgroundMedia;
    };

    /// Samples `clock` now and every second until the sheet closes. `clock` must outlive the state.
    GroupInspectorDelayStatusEditorSheetState(Inputs inputs, const platform::Clock *clock,
                                              QObject *parent = nullptr);

    QString arrivalTimeText() const;
    QString delayLabel() const;
    QString hopTimeChipText() const;
    QString currentTimeChipText() const;
    bool isEarly() const { return m_isEarly; }
    bool useExactTime() const { return m_useExactTime; }
    QStringList minuteOptionLabels() const;
    int initialWheelIndex() const { return m_initialWheelIndex; }
    bool hasExactTimeRange() const;
    QDateTime minimumExactTime() const;
    QDateTime maximumExactTime() const;
    QDateTime selectedTime() const;
    QString emptyText() const;
    bool canSave() const { return _canSave(); }
    QString saveLabel() const;
    int copyOptionCount() const { return int(m_inputs.copyOptions.size()); }
    QVariantList copyOptionRows() const;
    QDateTime hopTime() const;
    QString backgroundMedia() const { return m_inputs.backgroundMedia.value_or(QString()); }
    const Inputs &inputs() const { return m_inputs; }

    /// The Late/Early control. Early is refused once fewer than five minutes remain before the hop.
    Q_INVOKABLE void setEarly(bool early);
    /// The Minutes/Time control.
    Q_INVOKABLE void setUseExactTime(bool useExactTime);
    /// The wheel came to rest on option `index` of the shown labels.
    Q_INVOKABLE void selectMinuteIndex(int index);
    /// The clock-time picker changed.
    Q_INVOKABLE void pickTime(const QDateTime &picked);
    /// Closes with the current delay, when it may be saved.
    Q_INVOKABLE void save();
    /// Closes with copy option `index`'s prepared selection.
    Q_INVOKABLE void chooseCopyOption(int index);
    /// Closes with nothing ("Cancel" or the sheet dragged away).
    Q_INVOKABLE void cancel();

    bool isClosed() const { return m_closed; }
    /// What the sheet closed with; nothing while open or after a cancel.
    const std::optional<GroupInspectorDelayStatusSelection> &result() const { return m_result; }

signals:
    void changed();
    /// The wheel should scroll to `index` once it is laid out.
    void moveWheelRequested(int index, bool animated);
    void closed();

private:
    friend class DelayStatusEditorProbe;

    static constexpr int kMaxMinutes = 115;
    static const QList<int> &_delayMinuteOptions();

    static int _ceilToFiveMinutes(Duration d);
    static int _floorToFiveMinutes(Duration d);
    Instant _roundUpToFiveMinuteBoundary(Instant t) const;
    static Instant _laterDateTime(Instant a, Instant b) { return a > b ? a : b; }
    bool _canSelectEarlyAt(Instant t) const;
    QList<int> _availableMinuteOptionsFor(bool early, Instant now) const;
    QList<int> _availableMinuteOptions() const { return _availableMinuteOptionsFor(m_isEarly, m_now); }
    static int _nearestFiveMinuteOption(qint64 minutes);
    static int _coercedSelectedMinutes(int minutes, const QList<int> &options);
    Instant _minimumExactTimeFor(bool early) const;
    Instant _maximumExactTimeFor(bool early) const;
    bool _hasExactTimeRange() const {
        return _minimumExactTimeFor(m_isEarly) <= _maximumExactTimeFor(m_isEarly);
    }
    Instant _coercedExactTime(Instant t, bool early) const;
    Duration _delayFromSelectedMinutes() const;
    Duration _currentDelay() const;
    Instant _arrivalTime() const { return m_inputs.hopTime + _currentDelay(); }
    static QString _formatDelayLabel(Duration d);
    static QString _wheelLabel(int minutes);
    bool _canSave() const;

    /// The one-second re-sample.
    void _refresh();
    void _moveDelayControllerToSelection(bool animated);
    void _close(std::optional<GroupInspectorDelayStatusSelection> result);

    Inputs m_inputs;
    const platform::Clock *m_clock;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    QTimer m_timer;
    Instant m_now{};
    bool m_isEarly = false;
    bool m_useExactTime = false;
    int m_selectedMinutes = 0;
    Instant m_selectedTime{};
    int m_initialWheelIndex = 0;
    bool m_closed = false;
    std::optional<GroupInspectorDelayStatusSelection> m_result;
};

} // namespace zelvora
