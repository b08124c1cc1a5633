/*
 * Prepares inspector sheet data from options: it reorders the mute sheet so unmuted members lead,
 * and flattens a delay copy option into the plain tile fields that QML reads.
 */
#include "inspector/inspectoractionmodels.h"

#include <algorithm>

namespace zelvora {

QList<GroupInspectorMuteUserOption>
GroupInspectorMuteUserOption::sheetOrder(const QList<GroupInspectorMuteUserOption> &options) {
    QList<GroupInspectorMuteUserOption> ordered = options;
    // stable_partition keeps the given order within each half, so [A muted, B, C muted] becomes
    // [B, A, C].
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const GroupInspectorMuteUserOption &option) { return !option.isMuted; });
    return ordered;
}

GroupInspectorDelayStatusCopyOptionRow
GroupInspectorDelayStatusCopyOptionRow::of(const GroupInspectorDelayStatusCopyOption &option) {
    GroupInspectorDelayStatusCopyOptionRow row;
    if (const auto &user = option.groupUser.user) {
        row.name = user->fullName.value_or(QString());
        row.pictureUrl = user->picture.value_or(QString());
        row.avatarSeed = user->uid;
    }
    // duration_cast truncates toward zero, so 90 s gives 1 and -90 s gives -1.
    row.delayMinutes = std::chrono::duration_cast<std::chrono::minutes>(option.delay).count();
    row.isGroupCreator = option.isGroupCreator;
    return row;
}

} // namespace zelvora
