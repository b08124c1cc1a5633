/*
 * Holds the stage shown by the progress bar and signals only when the stage actually changes.
 */
#include "inspector/groupstageprogressbar.h"

namespace zelvora {

void GroupStageProgressBarState::setStage(HopSessionStage stage) {
    if (m_stage == stage)
        return;
    m_stage = stage;
    emit stageChanged();
}

} // namespace zelvora
