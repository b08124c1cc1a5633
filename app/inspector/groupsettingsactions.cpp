// The group inspector's settings actions: rename the group, change or remove its picture and
// background, and leave, report or delete it behind a confirmation. Every continuation after a
// wait checks that the page still exists before it touches the page or shows an alert.

#include "inspector/groupinspectorscreen.h"

#include "core/applog.h"
#include "core/platform_text_prompt.h"

namespace zelvora {

namespace {
// Title shared by every success alert in this file.
const QString kSuccess = QStringLiteral("Success");
}

// Prompts for a new name prefilled with the current one and capped at 20 characters, then sends
// the trimmed name. A cancelled prompt, an empty result or an unchanged name ends without a
// request.
QCoro::Task<> GroupInspectorScreenState::_changeGroupName(Group group) {
    GroupProvider *groups = groupProvider();
    Dialogs *dialogs = ui().dialogs;
    // The dialogs are needed up front because the prompt itself is shown through them.
    if (!groups || !dialogs || !group.id)
        co_return;
    // Taken before the first wait so the later isMounted checks can tell whether this page is
    // gone.
    const Context context(this);
    PlatformTextPromptField field;
    field.key = QStringLiteral("groupName");
    field.placeholder = QStringLiteral("Group name");
    field.initialValue = group.name;
    field.maxLength = 20;
    QList<PlatformTextPromptField> fields{field};
    const auto values = co_await PlatformTextPrompt::show(
        dialogs, QStringLiteral("Confirm"), std::move(fields), QStringLiteral("Change Group Name"));
    if (!values || !isMounted(context))
        co_return;
    // Trimming happens before the comparison, so a name that differs from the current one only by
    // surrounding spaces counts as unchanged.
    const QString name = values->value(QStringLiteral("groupName")).trimmed();
    if (name.isEmpty() || name == group.name)
        co_return;
    const bool ok = co_await groups->changeGroupName(context, *group.id, name);
    if (ok && isMounted(context))
        co_await dialogs->showMessage(kSuccess, QStringLiteral("Group name changed successfully"));
}

// Passing no picture removes it. Without dialogs the request still goes out and only the success
// alert is skipped.
QCoro::Task<> GroupInspectorScreenState::_removeGroupImage(qint64 groupId) {
    GroupProvider *groups = groupProvider();
    Dialogs *dialogs = ui().dialogs;
    if (!groups)
        co_return;
    const Context context(this);
    const bool ok = co_await groups->changeGroupPicture(context, groupId, std::nullopt);
    if (ok && isMounted(context) && dialogs)
        co_await dialogs->showMessage(kSuccess, QStringLiteral("Group picture removed successfully"));
}

QCoro::Task<> GroupInspectorScreenState::_changeGroupBackground(qint64 groupId) {
    GroupProvider *groups = groupProvider();
    // m_changingBackground keeps a second pick from starting while one is still uploading or
    // saving.
    if (m_changingBackground || !groups || !m_tree)
        co_return;
    const Context context(this);
    Dialogs *dialogs = ui().dialogs;
    QPointer<AppTree> tree = m_tree;
    // Runs when the selector reports that its upload has started, so the busy flag is on during
    // the upload and not only after the URL arrives.
    const ImageSelector::Callback onUploadStarted = [this, context] {
        if (isMounted(context))
            _setBusy(m_changingBackground, true);
    };
    const ImageSelector::Services services = m_tree->imageSelectorServices();
    const std::optional<QString> url =
        co_await ImageSelector::selectGroupMediaFromGallery(services, onUploadStarted);
    // A cancelled pick, a gone page or a gone tree ends here. Where the page still exists, the
    // busy flag that onUploadStarted may have set is cleared.
    if (!url || !isMounted(context) || !tree) {
        if (isMounted(context))
            _setBusy(m_changingBackground, false);
        co_return;
    }
    // Set again so the flag is on even if the upload callback never ran.
    _setBusy(m_changingBackground, true);
    (void)tree->backgroundVideoProvider()->getMediaControllerForUrl(*url); // starts loading a video now
    const bool ok = co_await groups->changeGroupPicture(context, groupId, *url);
    if (!isMounted(context))
        co_return;
    if (ok && dialogs)
        (void)dialogs->showMessage(kSuccess, QStringLiteral("Background changed successfully"));
    // Cleared whether or not the change succeeded, as long as the page still exists.
    _setBusy(m_changingBackground, false);
}

// Asks for confirmation with a Cancel button and an action button, then runs the chosen action.
// Any action other than leave or report is worded as a delete in the dialog.
QCoro::Task<> GroupInspectorScreenState::_confirmThen(InspectorAction action, Group group) {
    GroupProvider *groups = groupProvider();
    Dialogs *dialogs = ui().dialogs;
    if (!groups || !dialogs || !group.id)
        co_return;
    const Context context(this);
    QString title, message, button;
    switch (action) {
    case InspectorAction::leaveGroup:
        title = QStringLiteral("Leave Group");
        message = QStringLiteral("Are you sure you want to leave this group?");
        button = QStringLiteral("Leave");
        break;
    case InspectorAction::reportGroup:
        title = QStringLiteral("Report Group");
        message = QStringLiteral("Are you sure you want to report this group?");
        button = QStringLiteral("Report");
        break;
    default:
        title = QStringLiteral("Delete Group");
        message = QStringLiteral("Are you sure you want to delete this group?");
        button = QStringLiteral("Delete");
        break;
    }
    // Cancel comes first, so the action button is index 1.
    const QStringList buttons{QStringLiteral("Cancel"), button};
    const int answer = co_await dialogs->choose(title, message, buttons);
    // Only index 1 goes on. Cancel (0) and any other answer end without a request.
    if (answer != 1 || !isMounted(context))
        co_return;
    switch (action) {
    case InspectorAction::leaveGroup:
        co_await groups->leaveGroup(context, *group.id);
        break;
    case InspectorAction::deleteGroup:
        co_await groups->deleteGroup(context, *group.id);
        break;
    // In this second switch, delete has its own case, so the default branch handles reportGroup.
    default: {
        // The report reaches the server first; the thanks follow only once it is stored.
        const bool reported = co_await groups->reportGroup(context, *group.id);
        if (reported && isMounted(context))
            co_await dialogs->showMessage(
                QStringLiteral("Group Reported"),
                QStringLiteral("Thank you for reporting this group. We will review it and "
                               "take appropriate action if necessary."));
        break;
    }
    }
}

} // namespace zelvora
