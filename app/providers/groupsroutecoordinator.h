#pragma once
// Turns links that open the app, or reach it while it runs, into actions: an e-mail sign-in link
// is completed, a Discord link result is reported, an invite joins and opens its group, a
// live-activity launch is acknowledged.

#include "core/invitelinks.h"
#include "core/uiservices.h"
#include "providers/emaillinkcompletion.h"
#include "providers/notificationprovider.h"
#include "records.h"

#include <QMetaObject>
#include <QObject>
#include <QUrl>

#include <optional>

namespace zelvora::platform {
class AppLinks;
}

namespace zelvora {

class AccountProvider;
class DeepLinkGuards;
class GroupProvider;
class GroupRoutingProvider;
class PhoenixProvider;
class UserProvider;

/// Handles the start-up link, every streamed link and the latest link on return to the
/// foreground, each behind the process-wide de-duplication guards. Belongs to one UI tree; the
/// groups screen starts it (initialize) and stops it (dispose). Every step that waits checks
/// afterwards that the screen (the context) is still shown.
class GroupsRouteCoordinator : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        GroupProvider *groupProvider = nullptr;
        GroupRoutingProvider *groupRoutingProvider = nullptr;
        UserProvider *userProvider = nullptr;
        /// Keeps the notice of a completed account switch over the restart; none: no notice.
        AccountProvider *accountProvider = nullptr;
        PhoenixProvider *phoenixProvider = nullptr;
        Dialogs *dialogs = nullptr;
        /// The start-up link, the latest link and the stream; none: no links at all.
        platform::AppLinks *links = nullptr;
        /// Process-wide; required.
        DeepLinkGuards *guards = nullptr;
        InviteLinks inviteLinks;
        /// None: no link is an e-mail link.
        EmailLinkCompleter *emailLinks = nullptr;
        LaunchNotificationListener *notifications = nullptr;
    };

    explicit GroupsRouteCoordinator(Dependencies deps, QObject *parent = nullptr);
    ~GroupsRouteCoordinator() override;

    /// Subscribes to the stream, handles the start-up link, starts the notification listener
    /// and shows a deferred e-mail notice.
    QCoro::Task<> initialize(Context context);
    /// On return to the foreground: handles the latest link, if any. True when it was handled.
    QCoro::Task<bool> checkForPendingDeepLink(Context context);
    /// Cancels the subscription and stops the notification listener.
    void dispose();
    bool isListening() const { return bool(m_subscription); }

    /// The link as console lines write it: the values of its "token" and "oobCode" query
    /// parameters (also inside a nested link parameter) left out, the rest unchanged.
    static QString linkForLog(const QUrl &link);

signals:
    /// The groups screen should redraw (a handled link changed what it shows).
    void redrawRequested();

private:
    friend class GroupsRouteCoordinatorProbe;

    /// `source` is "initial", "latest" or "stream". True when the link was acted on.
    QCoro::Task<bool> _handleDeepLinkUri(Context context, QUrl link, QString source);
    /// "invite:<code>" for an invite link, the full link text for any other link.
    QString _buildDeepLinkKey(const QUrl &link) const;
    static bool _isDiscordStatusUri(const QUrl &link);
    static bool _isLiveActivityLaunch(const QUrl &link);
    std::optional<Group> _findGroupByCode(qint64 code) const;

    QCoro::Task<bool> _handleStoredLink(Context context, QString source);
    void _startDeepLinkListener(Context context);
    QCoro::Task<> _handleStreamLink(Context context, QUrl link);
    QCoro::Task<bool> _handleInviteLink(Context context, QUrl link);
    QCoro::Task<bool> _presentEmailLinkOutcome(Context context, EmailLinkCompletionOutcome outcome);
    QCoro::Task<bool> _handleDiscordLink(Context context, QUrl link);
    /// Reloads the user and the groups (their Discord fields) and redraws; false when the
    /// coordinator or the screen went away meanwhile.
    QCoro::Task<bool> _refreshDiscordFields(Context context);
    QCoro::Task<bool> _joinAndOpenGroup(Context context, qint64 code);
    QCoro::Task<> _showDeferredEmailNotice(Context context);

    Dependencies m_deps;
    QMetaObject::Connection m_subscription;
};

} // namespace zelvora
