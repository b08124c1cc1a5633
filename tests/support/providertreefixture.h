#pragma once
// One UI tree's providers as the deep-link coordinator works with them, for tests that drive
// links against a real server: built over one member's server client and one device's
// process-wide stores, with scripted UI services and a plain object as the groups screen.

#include "core/navigator.h"
#include "core/server_auth_key_provider.h"
#include "groupsroutecoordinatorprobe.h"
#include "preferencesstore.h"
#include "providers/accountprovider.h"
#include "providers/groupprovider.h"
#include "providers/grouproutingprovider.h"
#include "providers/groupsroutecoordinator.h"
#include "providers/phoenixprovider.h"
#include "providers/userprovider.h"
#include "providertestsupport.h"
#include "securekeystore.h"

namespace zelvora::test {

/// A tree of UserProvider, AccountProvider, GroupProvider, GroupRoutingProvider and the
/// coordinator. The server auth key lives in the tree's own stores, as the member's client
/// brings its own.
class ProviderTree {
public:
    struct Setup {
        Client *client = nullptr;
        /// The device's identity session; none: no identity account.
        platform::FirebaseAuth *auth = nullptr;
        /// The device's preferences (pending e-mail links, deferred notice, last group).
        platform::PreferencesStore *preferences = nullptr;
        platform::AppLinks *links = nullptr;
        DeepLinkGuards *guards = nullptr;
        InviteLinks inviteLinks;
        /// With a web site but no opener, the switch page opens through the tree's FakeUi.
        EmailLinkSettings emailLinks;
        /// Completes e-mail links instead of the tree's AccountProvider.
        EmailLinkCompleter *emailCompleter = nullptr;
        LaunchNotificationListener *notifications = nullptr;
    };

    explicit ProviderTree(Setup setup)
        : users(setup.client, &phoenix, &ui)
        , accounts(&users, setup.auth, setup.preferences, &keys)
        , groups(setup.client, &phoenix, ui.services())
        , routing(&groups, &navigator, setup.preferences)
        , coordinator(dependencies(setup)) {
        if (setup.emailLinks.opener == nullptr && setup.emailLinks.webSite.isValid())
            setup.emailLinks.opener = &ui;
        accounts.setEmailLinkSettings(setup.emailLinks);
    }

    /// Offers a link as the stream would; true when it was acted on.
    bool handle(const QUrl &link, const QString &source = QStringLiteral("stream")) {
        return value(GroupsRouteCoordinatorProbe::handleDeepLinkUri(coordinator, &screen, link, source));
    }
    EmailLinkCompletionOutcome complete(const QUrl &link) { return value(accounts.completeEmailLink(link)); }

    FakeUi ui;
    PhoenixProvider phoenix;
    platform::MemorySecureKeyStore secure;
    platform::MemoryPreferencesStore keyPreferences;
    ServerAuthKeyProvider keys{&secure, &keyPreferences};
    UserProvider users;
    AccountProvider accounts;
    GroupProvider groups;
    Navigator navigator;
    GroupRoutingProvider routing;
    /// The groups screen: the context of every handled link.
    QObject screen;
    GroupsRouteCoordinator coordinator;

private:
    GroupsRouteCoordinator::Dependencies dependencies(const Setup &setup) {
        GroupsRouteCoordinator::Dependencies deps;
        deps.groupProvider = &groups;
        deps.groupRoutingProvider = &routing;
        deps.userProvider = &users;
        deps.accountProvider = &accounts;
        deps.phoenixProvider = &phoenix;
        deps.dialogs = &ui;
        deps.links = setup.links;
        deps.guards = setup.guards;
        deps.inviteLinks = setup.inviteLinks;
        deps.emailLinks = setup.emailCompleter ? setup.emailCompleter : &accounts;
        deps.notifications = setup.notifications;
        return deps;
    }
};

} // namespace zelvora::test
