#pragma once
// The result of offering an incoming link to the e-mail sign-in flows, and the narrow interface
// through which the deep-link coordinator offers it.

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace zelvora {

enum class EmailLinkCompletionState { notEmailLink, success, failure };
enum class EmailLinkAction { attachEmail, switchAccount };

/// What completing an e-mail link gave. A link that is not an e-mail link gives notEmailLink
/// with no message, no action and no restart.
struct EmailLinkCompletionOutcome {
    EmailLinkCompletionState state = EmailLinkCompletionState::notEmailLink;
    std::optional<QString> message;
    std::optional<EmailLinkAction> action;
    /// Only for a successful account switch: the signed-in account changed.
    bool requiresRestart = false;

    bool operator==(const EmailLinkCompletionOutcome &) const = default;
};

/// Completes e-mail sign-in links (the account side). Every link that reaches the app and was not
/// handled already is offered here first.
class EmailLinkCompleter {
public:
    virtual ~EmailLinkCompleter() = default;
    virtual QCoro::Task<EmailLinkCompletionOutcome> completeEmailLink(QUrl link) = 0;
};

} // namespace zelvora
