#pragma once
// The stage progress bar's fill: a quarter per stage reached.

#include "inspector/hop_session_stage.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

/// State of the GroupStageProgressBar view.
class GroupStageProgressBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        zelvora::HopSessionStageNs::HopSessionStage stage READ stage WRITE setStage NOTIFY stageChanged)
    /// (stage index + 1) / 4.
    Q_PROPERTY(qreal fraction READ fraction NOTIFY stageChanged)
public:
    using QObject::QObject;

    HopSessionStage stage() const { return m_stage; }
    void setStage(HopSessionStage stage);
    qreal fraction() const { return stageProgressFraction(m_stage); }

signals:
    void stageChanged();

private:
    HopSessionStage m_stage = HopSessionStage::proposeHop;
};

} // namespace zelvora
