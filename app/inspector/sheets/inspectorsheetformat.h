#pragma once
// What the inspector's small display parts show: the initials of a sheet avatar, the agenda
// summary with its game label, and the texts and tones of the attendance badges.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora {

namespace InspectorBadgeToneNs {
Q_NAMESPACE
QML_NAMED_ELEMENT(InspectorBadgeTone)
/// The accent a badge is drawn in; the view maps it to the theme's colours.
enum class InspectorBadgeTone { green, grey, white, red, amber };
Q_ENUM_NS(InspectorBadgeTone)
} // namespace InspectorBadgeToneNs
using InspectorBadgeToneNs::InspectorBadgeTone;

/// One attendance badge of a schedule row.
struct GroupInspectorAttendanceBadgeModel {
    Q_GADGET
    QML_VALUE_TYPE(groupInspectorAttendanceBadgeModel)
    Q_PROPERTY(QString text MEMBER text CONSTANT)
    Q_PROPERTY(zelvora::InspectorBadgeToneNs::InspectorBadgeTone tone MEMBER tone CONSTANT)
public:
    QString text;
    InspectorBadgeTone tone = InspectorBadgeTone::grey;
    bool operator==(const GroupInspectorAttendanceBadgeModel &) const = default;
};

/// The hop's agenda with its game: the agenda or the "No agenda" placeholder, and the game's name
/// when the hop's cover is in the catalog.
struct GroupInspectorAgendaSummaryModel {
    Q_GADGET
    QML_VALUE_TYPE(groupInspectorAgendaSummaryModel)
    Q_PROPERTY(QString text MEMBER text CONSTANT)
    Q_PROPERTY(bool isPlaceholder MEMBER isPlaceholder CONSTANT)
    Q_PROPERTY(QString gameLabel MEMBER gameLabel CONSTANT)
    Q_PROPERTY(bool hasGameLabel READ hasGameLabel CONSTANT)
public:
    QString text;
    bool isPlaceholder = false; ///< drawn dimmed and in italics
    QString gameLabel;          ///< empty: no game label
    bool hasGameLabel() const { return !gameLabel.isEmpty(); }
    bool operator==(const GroupInspectorAgendaSummaryModel &) const = default;
};

/// Stateless formatting for the inspector's views.
class InspectorSheetFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    /// "?" for a blank label; the first user-perceived character of a one-word label; else the
    /// first characters of the first and the last word; upper-cased. A flag or a family emoji is one
    /// character.
    Q_INVOKABLE static QString initialsForLabel(const QString &label);
    /// The agenda summary of a hop.
    Q_INVOKABLE static zelvora::GroupInspectorAgendaSummaryModel agendaSummary(const QString &agenda,
                                                                               const QString &gameCoverAsset);
    /// The game label: the catalog name, empty for an asset outside the catalog.
    Q_INVOKABLE static QString gameLabel(const QString &gameCoverAsset);
    /// The first badge of a member row: "ARRIVED"/"EN ROUTE" for a hop in real life, "ON"/"OFF"
    /// for one in the voice channel.
    Q_INVOKABLE static zelvora::GroupInspectorAttendanceBadgeModel presenceBadge(bool isIrl, bool hasArrived,
                                                                                 bool isOnVoice);
    /// The second badge: the punctuality status in its colour.
    Q_INVOKABLE static zelvora::GroupInspectorAttendanceBadgeModel complianceBadge(const QString &status);

    /// The game-cover picker's answer to a tap on the tile of `tileAsset` (nothing: the no-game
    /// tile) while `selectedAsset` is chosen: nothing when that tile is already the selected one
    /// (a second tap deselects), else the tile's asset path.
    static std::optional<QString> coverPickerChoice(const std::optional<QString> &tileAsset,
                                                    const std::optional<QString> &selectedAsset);
    /// The same for a view, where an empty text stands for nothing.
    Q_INVOKABLE static QString coverPickerChoiceText(const QString &tileAsset, const QString &selectedAsset);

    /// The mute sheet's rows (groupInspectorMuteUserOption values) in sheet order: members who
    /// are not muted first, then the muted ones. Values of other types are left out.
    Q_INVOKABLE static QVariantList muteSheetOrder(const QVariantList &options);
};

} // namespace zelvora
