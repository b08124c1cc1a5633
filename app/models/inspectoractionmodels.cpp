/*
 * Orders mute options for a sheet: options not yet muted come first, muted ones after, each group
 * keeping its input order because the partition is stable.
 */
#include "inspectoractionmodels.h"

#include <algorithm>

namespace zelvora {

QList<GroupInspectorMuteUserOption>
GroupInspectorMuteUserOption::sheetOrder(const QList<GroupInspectorMuteUserOption> &options) {
    QList<GroupInspectorMuteUserOption> ordered = options;
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const GroupInspectorMuteUserOption &option) { return !option.isMuted; });
    return ordered;
}

} // namespace zelvora
