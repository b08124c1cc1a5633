/*
 * Carries out one operator moderation command on a store opened just for it. moderate opens a
 * CallStack and starts one transaction, and apply changes the store and describes the result as an
 * OperatorAction. moderate then appends the operator's reason, writes the audit row with
 * recordOperatorAction and commits both together. When apply finds nothing to change, it returns
 * nothing with the error set, and moderate returns false before commit, so neither a change nor an
 * audit row is kept.
 */
#include "core/moderation.h"

#include "core/callstack.h"
#include "core/operatoractions.h"
#include "domain/rows.h"

namespace zelvora::server {

namespace {

// Only a positive whole number names a group: "12" gives 12, while "0", "-3", "12a" and an empty
// target give nothing.
std::optional<qint64> groupIdOf(const QString &target) {
    bool ok = false;
    const qint64 id = target.toLongLong(&ok);
    return ok && id > 0 ? std::optional(id) : std::nullopt;
}

/// The action's change on the store, within the transaction; nothing with `error` set when there
/// is nothing to change.
std::optional<OperatorAction> apply(CallStack &stack, Moderation what, const QString &target, Instant now,
                                    QString *error) {
    const db::Database &db = *stack.db;
    OperatorAction action;
    action.target = target;
    switch (what) {
    case Moderation::DisableUser:
    case Moderation::EnableUser: {
        const auto userId = stack.store->findUserIdByUid(target);
        if (!userId) {
            *error = QStringLiteral("no user has the uid %1").arg(target);
            return std::nullopt;
        }
        const bool disable = what == Moderation::DisableUser;
        // The IS NULL and IS NOT NULL conditions make a repeat change nothing, so zero changed
        // rows means this existing user was already in the asked state.
        const int changed =
            disable ? db.update(QStringLiteral(
                                    "UPDATE users SET disabled_at = ? WHERE id = ? AND disabled_at IS NULL"),
                                {rows::v(now), *userId})
                    : db.update(
                          QStringLiteral(
                              "UPDATE users SET disabled_at = NULL WHERE id = ? AND disabled_at IS NOT NULL"),
                          {*userId});
        if (changed == 0) {
            *error =
                QStringLiteral("the user %1 is already %2").arg(target, disable ? "disabled" : "enabled");
            return std::nullopt;
        }
        action.action = disable ? QStringLiteral("users.disable") : QStringLiteral("users.enable");
        if (disable) {
            // Disabling deletes every auth session row of the user and reports how many went;
            // revokedUserId lets running servers close the user's streams once they read the audit
            // row.
            const int keys =
                db.update(QStringLiteral("DELETE FROM auth_sessions WHERE user_id = ?"), {*userId});
            action.revokedUserId = *userId;
            action.detail = QStringLiteral("keys revoked: %1").arg(keys);
        }
        return action;
    }
    case Moderation::DeleteGroup: {
        const auto groupId = groupIdOf(target);
        // A non-numeric target and a group that deleteGroupAsOperator does not delete end in the
        // same message; the deletion fills action.changes, whose groupSetsOf size is reported as
        // the member count.
        if (!groupId || !stack.groups->deleteGroupAsOperator(*groupId, action.changes)) {
            *error = QStringLiteral("no group has the id %1").arg(target);
            return std::nullopt;
        }
        action.action = QStringLiteral("groups.delete");
        action.detail = QStringLiteral("members: %1").arg(action.changes.groupSetsOf.size());
        return action;
    }
    case Moderation::ResolveReports: {
        const auto groupId = groupIdOf(target);
        // Only open reports are marked; a target that is no group id counts as zero resolved and
        // gets the same message as a group without open reports.
        const int resolved = groupId
                                 ? db.update(QStringLiteral("UPDATE group_reports SET resolved_at = ?"
                                                            " WHERE group_id = ? AND resolved_at IS NULL"),
                                             {rows::v(now), *groupId})
                                 : 0;
        if (resolved == 0) {
            *error = QStringLiteral("the group %1 has no open reports").arg(target);
            return std::nullopt;
        }
        action.action = QStringLiteral("reports.resolve");
        action.detail = QStringLiteral("reports resolved: %1").arg(resolved);
        return action;
    }
    }
    return std::nullopt;
}

} // namespace

bool moderate(const QString &location, Moderation what, const QString &target, const QString &reason,
              QTextStream &out, QString *error) {
    ServerClock clock;
    // The stack gets default settings, no hooks and a publish that drops changes: this process
    // announces nothing, and running servers learn of the action from the audit row.
    const std::unique_ptr<CallStack> stack = CallStack::open(
        location, clock, AppSettings{}, ServiceHooks{}, [](const ChangeSet &) {}, nullptr, error);
    if (!stack)
        return false;
    try {
        db::Transaction tx(*stack->db);
        const Instant now = clock.now();
        std::optional<OperatorAction> action = apply(*stack, what, target, now, error);
        if (!action)
            return false;
        // simplified collapses whitespace, so a reason of "  spam\n  again " is recorded as ";
        // reason: spam again"; a blank reason adds nothing.
        if (!reason.trimmed().isEmpty())
            action->detail += QStringLiteral("; reason: ") + reason.simplified();
        recordOperatorAction(*stack->db, now, *action);
        tx.commit();
        // Printed only after commit, as in "users.disable <uid>: keys revoked: 2".
        out << action->action << ' ' << target << ": " << action->detail << Qt::endl;
        return true;
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
}

} // namespace zelvora::server
