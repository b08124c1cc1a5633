#pragma once
// The group's punctuality leaderboard: points per hop resolved from the server's scores and the
// members' arrival times, totals per member, the ranking, and each member's hop history.

#include "punctuality.h"
#include "records.h"

#include <QAbstractListModel>
#include <QColor>
#include <QDateTime>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora::platform {
class Clock;
}

namespace zelvora {

class GroupPunctualityTileProbe;

/// The fixed texts of the GroupPunctualityTile view.
class PunctualityTileTexts {
    Q_GADGET
    QML_VALUE_TYPE(punctualityTileTexts)
    Q_PROPERTY(QString noShow MEMBER noShow CONSTANT)
public:
    QString noShow = QStringLiteral("NO SHOW");
};

/// State of the GroupPunctualityTile view: one list row per ranked member, with the member's
/// history (newest first) as a list of maps, and the set of expanded rows, which survives new
/// group data.
class GroupPunctualityTileState : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelvora::PunctualityTileTexts texts READ texts CONSTANT)
    /// The signed-in user's account uid; that member's row gets the stronger border.
    Q_PROPERTY(
        QString currentUserUid READ currentUserUid WRITE setCurrentUserUid NOTIFY currentUserUidChanged)
    Q_PROPERTY(qreal horizontalPadding READ horizontalPadding WRITE setHorizontalPadding NOTIFY
                   horizontalPaddingChanged)
    /// The platform asks for reduced motion: every duration below becomes 0.
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY reducedMotionChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY rowsChanged)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    /// The row box's decoration change.
    Q_PROPERTY(int decorationDuration READ decorationDuration NOTIFY reducedMotionChanged)
    /// The arrow's half turn.
    Q_PROPERTY(int arrowDuration READ arrowDuration NOTIFY reducedMotionChanged)
    /// The history appearing (ease-out-cubic) and disappearing (ease-in-cubic).
    Q_PROPERTY(int expandInDuration READ expandInDuration NOTIFY reducedMotionChanged)
    Q_PROPERTY(int expandOutDuration READ expandOutDuration NOTIFY reducedMotionChanged)
    Q_PROPERTY(qreal rowSpacing MEMBER kRowSpacing CONSTANT)
    Q_PROPERTY(qreal historySpacing MEMBER kHistorySpacing CONSTANT)
    Q_PROPERTY(qreal scrollingHistoryHeight MEMBER kScrollingHistoryHeight CONSTANT)
public:
    static PunctualityTileTexts texts() { return {}; }
    enum Role {
        RankRole = Qt::UserRole + 1,
        GroupUserIdRole,
        UidRole,
        NameRole,
        PictureRole,
        TotalTextRole,
        ScoredHopsTextRole,
        IsCurrentUserRole,
        BorderWidthRole,
        BorderColorRole,
        ExpandedRole,
        /// List of maps: agenda, timeText, pointsText, pointsColor, pointsTint, isNoShow,
        /// hasPenalty, penaltyFraction, penaltyWindowText, penaltyText.
        HistoryRole,
        /// Six entries or more: the history scrolls in a box of fixed height.
        HistoryScrollsRole,
    };

    static constexpr qint64 kPenaltyWindowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(punctuality::kPenaltyWindow).count();
    static constexpr qint64 kLatenessCapMs = 7'200'000;

    explicit GroupPunctualityTileState(QObject *parent = nullptr);
    ~GroupPunctualityTileState() override;

    /// The system clock when none is given.
    void setClock(const platform::Clock *clock);
    /// Rebuilds the ranking; the expanded rows stay expanded.
    void setGroup(const Group &group);

    QString currentUserUid() const { return m_currentUserUid; }
    void setCurrentUserUid(const QString &uid);
    qreal horizontalPadding() const { return m_horizontalPadding; }
    void setHorizontalPadding(qreal padding);
    bool reducedMotion() const { return m_reducedMotion; }
    void setReducedMotion(bool reduced);
    bool isEmpty() const { return m_rows.isEmpty(); }
    static QString emptyText() { return QStringLiteral("No finalized punctuality data yet."); }
    int decorationDuration() const { return m_reducedMotion ? 0 : 180; }
    int arrowDuration() const { return m_reducedMotion ? 0 : 260; }
    int expandInDuration() const { return m_reducedMotion ? 0 : 260; }
    int expandOutDuration() const { return m_reducedMotion ? 0 : 180; }

    /// A tap on a member's row: expands it, or collapses it when expanded.
    Q_INVOKABLE void toggleExpanded(qint64 groupUserId);
    Q_INVOKABLE bool isExpanded(qint64 groupUserId) const { return m_expanded.contains(groupUserId); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void currentUserUidChanged();
    void horizontalPaddingChanged();
    void reducedMotionChanged();
    void rowsChanged();

private:
    friend class GroupPunctualityTileProbe;

    struct PunctualityHistoryEntry {
        QString agenda;
        QDateTime time; // local
        qint64 points = 0;
        std::optional<Duration> lateBy;
        QString status;
    };
    struct PunctualityRow {
        qint64 groupUserId = 0;
        QString uid;
        QString name;
        std::optional<QString> picture;
        qint64 total = 0;
        QList<PunctualityHistoryEntry> history;
    };
    struct LatePenaltyBreakdown {
        double fraction = 0;
    };
    struct PunctualityComputed {
        QList<PunctualityRow> rows;
    };

    static std::optional<Duration> _resolveLateBy(const Attendance &attendance, const HopSession &session,
                                                  qint64 points, Instant now);
    static qint64 _resolvePoints(const Attendance &attendance, const HopSession &session, Instant now);
    static PunctualityComputed _compute(const Group &group, Instant now);
    static std::optional<LatePenaltyBreakdown> _latePenaltyBreakdown(const PunctualityHistoryEntry &entry);
    /// "+12", "0", "-35".
    static QString _formatPoints(qint64 points);
    /// "1h 2m 3s", "20m 0s", "7s".
    static QString _formatDuration(Duration duration);

    QVariantMap historyEntryMap(const PunctualityHistoryEntry &entry) const;
    Instant now() const;

    static constexpr qreal kRowSpacing = 8;
    static constexpr qreal kHistorySpacing = 6;
    static constexpr qreal kScrollingHistoryHeight = 200;
    static constexpr int kScrollingHistoryFrom = 6;

    const platform::Clock *m_clock = nullptr;
    QList<PunctualityRow> m_rows;
    QSet<qint64> m_expanded;
    QString m_currentUserUid;
    qreal m_horizontalPadding = 0;
    bool m_reducedMotion = false;
};

} // namespace zelvora
