/*
 * Holds one UI tree's providers and coordinators, each built by its getter on first access and
 * parented to the tree. Getters obtain their dependencies by calling other getters, so the order
 * of access changes only construction order, not the wiring. Objects taken from AppServices are
 * not deleted here. The destructor stops notification listening, deletes every child, then
 * dismisses outstanding dialogs through the UI services object it set aside. Callbacks handed to
 * AppManager hold guarded pointers, so they do nothing once the tree or the video provider is
 * gone.
 */
#include "core/apptree.h"

#include "clock.h"
#include "providers/realtimesynccontroller.h"

namespace zelvora {

AppTree::AppTree(AppServices *services, int generation, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_generation(generation)
    , m_ui(new QmlUiServices(this))
    , m_navigator(new Navigator(this))
    , m_filePicker(new FileDialogRequests(this))
    , m_imageCrop(new ImageCropSession(this)) {}

AppTree::~AppTree() {
    // Going away: the start-up's last "disabled" changes nothing and notifies no view.
    m_profileMenuEnabled = false;
    // Listening is stopped while the notification provider and the routing provider it was built
    // on are still alive.
    if (m_notificationProvider)
        (void)m_notificationProvider->stopListening();
    // The shared objects go first and the dialogs last: a flow waiting on a dialog is answered
    // "dismissed", resumes, finds its screen gone and ends (releasing what it held, such as a
    // deep link in flight) instead of waiting forever.
    std::unique_ptr<QmlUiServices> ui(m_ui);
    // Detaching m_ui keeps it out of the deletion loop below. The unique_ptr deletes it at the end
    // of the destructor, after dismissAll.
    ui->setParent(nullptr);
    // The child list is copied into guarded pointers first, because deleting one child can delete
    // others. Entries already gone read as null, and deleting null does nothing.
    const QList<QPointer<QObject>> owned(children().cbegin(), children().cend());
    for (const QPointer<QObject> &child : owned)
        delete child.data();
    ui->dismissAll();
}

ImageSelector::Services AppTree::imageSelectorServices() {
    ImageSelector::Services services;
    services.dialogs = m_ui;
    services.progress = m_ui;
    // A picker supplied by the services takes the place of this tree's file-dialog requests.
    services.picker = m_services->mediaFilePicker() ? m_services->mediaFilePicker()
                                                    : static_cast<MediaFilePicker *>(m_filePicker);
    services.cropper = m_imageCrop;
    services.storage = m_services->cloudStorage();
    services.opener = m_services->opener();
    services.owner = this;
    return services;
}

PhoenixProvider *AppTree::phoenixProvider() {
    if (!m_phoenix)
        m_phoenix = new PhoenixProvider(this);
    return m_phoenix;
}

UserProvider *AppTree::userProvider() {
    if (!m_userProvider)
        m_userProvider = new UserProvider(m_services->client(), phoenixProvider(), m_ui, this);
    return m_userProvider;
}

AccountProvider *AppTree::accountProvider() {
    if (!m_accountProvider) {
        m_accountProvider =
            new AccountProvider(userProvider(), m_services->firebaseAuth(), m_services->preferences(),
                                m_services->serverAuthKeyProvider(), this);
        // The e-mail link settings are applied once, right after construction, from webOrigin, the
        // review account address and the opener.
        m_accountProvider->setEmailLinkSettings(EmailLinkSettings{QUrl(m_services->settings().webOrigin),
                                                                  m_services->settings().reviewAccountEmail,
                                                                  m_services->opener()});
    }
    return m_accountProvider;
}

GroupProvider *AppTree::groupProvider() {
    if (!m_groupProvider)
        m_groupProvider = new GroupProvider(m_services->client(), phoenixProvider(), uiServices(), this);
    return m_groupProvider;
}

LocationProvider *AppTree::locationProvider() {
    if (!m_locationProvider) {
        // A function-local static, so one clock serves every tree of the process and outlives each
        // of them.
        static const platform::SystemClock clock;
        m_locationProvider = new LocationProvider(m_services->locationService(), uiServices(), &clock, this);
    }
    return m_locationProvider;
}

BackgroundVideoProvider *AppTree::backgroundVideoProvider() {
    if (!m_backgroundVideoProvider)
        m_backgroundVideoProvider = new BackgroundVideoProvider(this);
    return m_backgroundVideoProvider;
}

GroupRoutingProvider *AppTree::groupRoutingProvider() {
    if (!m_groupRoutingProvider)
        m_groupRoutingProvider =
            new GroupRoutingProvider(groupProvider(), m_navigator, m_services->preferences(), this);
    return m_groupRoutingProvider;
}

NotificationProvider *AppTree::notificationProvider() {
    if (!m_notificationProvider)
        m_notificationProvider = new NotificationProvider(groupRoutingProvider(), this);
    return m_notificationProvider;
}

LiveActivitiesProvider *AppTree::liveActivitiesProvider() {
    if (!m_liveActivitiesProvider)
        m_liveActivitiesProvider = new LiveActivitiesProvider(this);
    return m_liveActivitiesProvider;
}

AppManager *AppTree::appManager() {
    if (!m_appManager) {
        AppManager::Dependencies deps;
        // Looked up in this order when start-up begins.
        deps.phoenixProvider = phoenixProvider();
        deps.userProvider = userProvider();
        deps.accountProvider = accountProvider();
        deps.groupProvider = groupProvider();
        deps.versionControlProvider = versionControlProvider();
        deps.firebaseAuth = m_services->firebaseAuth();
        deps.serverAuthKeyProvider = m_services->serverAuthKeyProvider();
        deps.client = m_services->client();
        deps.dialogs = m_ui;
        // Held as a QPointer so that a preload request arriving after the video provider is
        // deleted is dropped.
        const QPointer<BackgroundVideoProvider> videos = backgroundVideoProvider();
        deps.preloadMediaUrls = [videos](const QStringList &urls) {
            if (videos)
                videos->preloadMediaUrls(urls);
        };
        Client *client = m_services->client();
        GroupProvider *groups = groupProvider();
        UserProvider *users = userProvider();
        // Each call builds a new controller watching the client. The group and user providers
        // captured here are children of this tree.
        deps.makeRealtime = [client, groups, users](std::function<void(const QString &)> onDisconnect) {
            return std::make_unique<RealtimeSyncController>(groups, std::move(onDisconnect), users,
                                                            RealtimeSyncController::watchOn(*client));
        };
        const QPointer<AppTree> self(this);
        // Calls made after the tree is destroyed find self null and change nothing.
        deps.setProfileMenuEnabled = [self](bool enabled) {
            if (self)
                self->setProfileMenuEnabled(enabled);
        };
        m_appManager = new AppManager(std::move(deps), this);
    }
    return m_appManager;
}

VersionControlProvider *AppTree::versionControlProvider() {
    if (!m_versionControlProvider)
        m_versionControlProvider = new VersionControlProvider(
            m_services->client(), uiServices(), m_ui,
            UpdateSettings{QUrl(m_services->settings().webOrigin), m_services->settings().installerPublisher,
                           m_services->settings().publisherKeyring},
            {}, this);
    return m_versionControlProvider;
}

GroupsRouteCoordinator *AppTree::groupsRouteCoordinator() {
    if (!m_groupsRouteCoordinator) {
        GroupsRouteCoordinator::Dependencies deps;
        deps.groupProvider = groupProvider();
        deps.groupRoutingProvider = groupRoutingProvider();
        deps.userProvider = userProvider();
        deps.accountProvider = accountProvider();
        deps.phoenixProvider = phoenixProvider();
        deps.dialogs = m_ui;
        deps.links = m_services->appLinks();
        deps.guards = m_services->deepLinkGuards();
        // Invite links are built for the invite domain, which by default is the web origin's host.
        deps.inviteLinks = InviteLinks(m_services->settings().inviteDomain);
        // The account provider also acts as the e-mail link handler.
        deps.emailLinks = accountProvider();
        deps.notifications = notificationProvider();
        m_groupsRouteCoordinator = new GroupsRouteCoordinator(std::move(deps), this);
    }
    return m_groupsRouteCoordinator;
}

UiServices AppTree::uiServices() {
    // With null services the opener is null. m_ui fills the other three roles.
    return UiServices{m_ui, m_ui, m_ui, m_services ? m_services->opener() : nullptr};
}

} // namespace zelvora
