#pragma once
// The texts of a group member tile: the answer label and, for an attending member with a delay,
// the scrolling line saying how late or early they will be and when they will arrive.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

/// The tile's answer for the current hop; an empty text shows no label.
struct GroupMemberAnswerLabel {
    Q_GADGET
    QML_VALUE_TYPE(groupMemberAnswerLabel)
    Q_PROPERTY(QString text MEMBER text CONSTANT)
    /// Drawn at half opacity ("Undeclared").
    Q_PROPERTY(bool dimmed MEMBER dimmed CONSTANT)
public:
    QString text;
    bool dimmed = false;
    bool operator==(const GroupMemberAnswerLabel &) const = default;
};

class GroupMemberTileFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    /// "0 minutes", "1 minute", "1 hour", "2 hours 5 minutes" for a non-negative whole number
    /// of minutes.
    Q_INVOKABLE static QString formatDelayDuration(int minutes);
    /// "Will be 20 minutes early", "Will be 1 hour late" (negative = early).
    Q_INVOKABLE static QString delayDescription(qint64 delayMinutes);
    /// "Hopping at 7:40 PM": the hop time (or `now` when it is invalid) plus the delay, in local
    /// time.
    Q_INVOKABLE static QString arrivalDescription(const QDateTime &hopTime, qint64 delayMinutes,
                                                  const QDateTime &now);
    /// The delay description, four spaces, the arrival description.
    Q_INVOKABLE static QString marqueeText(const QDateTime &hopTime, qint64 delayMinutes,
                                           const QDateTime &now);
    /// Nothing without a current hop; "Undeclared" (dimmed) without an attendance
    /// (`attendance` -1), "NOT HOPPING" for 0, and for 1 "PROPOSER" in the confirmHop stage and
    /// "HOPPING" in every other.
    Q_INVOKABLE static zelvora::GroupMemberAnswerLabel answerLabel(bool hasCurrentHop, int attendance,
                                                                   int stage);
};

} // namespace zelvora
