/*
 * Runs the floating profile-menu button. setTree gathers providers, dialogs and services from the
 * app tree once, and attach routes their change signals into one changed() signal, on which the
 * view re-reads visibility, opacity, picture and seed. Opening reloads the signed-in user first,
 * then on a later event-loop turn builds the entries from the account and asks the view to show
 * the menu. When the view reports the menu closed with a key, the matching action runs as a
 * coroutine that prompts, calls a provider and reports the result, some ending in an app restart.
 */
#include "profile/profilemenu.h"

#include "core/applog.h"
#include "core/apptree.h"
#include "core/navigator.h"
#include "core/platform_text_prompt.h"
#include "core/qmluiservices.h"
#include "firebaseauth.h"
#include "providers/groupprovider.h"
#include "providers/phoenixprovider.h"
#include "providers/userprovider.h"

#include <QRegularExpression>
#include <QTimer>
#include <QVariantMap>

namespace zelvora {

// ProfileMenuFloatingButtonLayerState

ProfileMenuFloatingButtonLayerState::ProfileMenuFloatingButtonLayerState(QObject *parent)
    : QObject(parent) {}

// Only the first non-null tree is taken; later calls are ignored. The closures hold the tree
// through a QPointer, so they do nothing once it is destroyed.
void ProfileMenuFloatingButtonLayerState::setTree(AppTree *tree) {
    if (m_tree || !tree)
        return;
    m_tree = tree;
    Dependencies deps;
    deps.userProvider = tree->userProvider();
    deps.accountProvider = tree->accountProvider();
    deps.groupProvider = tree->groupProvider();
    deps.phoenixProvider = tree->phoenixProvider();
    deps.dialogs = tree->ui();
    deps.opener = tree->services() ? tree->services()->opener() : nullptr;
    deps.firebaseAuth = tree->services() ? tree->services()->firebaseAuth() : nullptr;
    // The route observer is a child of this state; it supplies the top route and is told when the
    // menu shows.
    deps.observer = new ProfileMenuRouteObserver(tree->navigator(), tree->ui(), this);
    if (AppServices *services = tree->services()) {
        deps.storage = services->cloudStorage();
        deps.conversion = services->mediaConversion();
    }
    const QPointer<AppTree> owner(tree);
    deps.setModalSheetOpen = [owner](bool open) {
        if (owner)
            owner->setModalSheetOpen(open);
    };
    // Consumes a pending open request: it answers true once and clears the tree's flag, so one
    // request opens the menu at most once.
    deps.takeOpenRequest = [owner] {
        if (!owner || !owner->profileMenuOpenRequested())
            return false;
        owner->setProfileMenuOpenRequested(false);
        return true;
    };
    connect(tree, &AppTree::profileMenuEnabledChanged, this,
            [this] { setMenuEnabled(m_tree && m_tree->profileMenuEnabled()); });
    attach(std::move(deps));
    setMenuEnabled(tree->profileMenuEnabled());
    emit treeChanged();
}

void ProfileMenuFloatingButtonLayerState::attach(Dependencies deps) {
    m_deps = std::move(deps);
    if (m_deps.userProvider)
        connect(m_deps.userProvider, &UserProvider::userChanged, this,
                &ProfileMenuFloatingButtonLayerState::changed);
    if (m_deps.groupProvider)
        connect(m_deps.groupProvider, &GroupProvider::groupsChanged, this,
                &ProfileMenuFloatingButtonLayerState::changed);
    if (m_deps.observer) {
        connect(m_deps.observer, &ProfileMenuRouteObserver::topRouteChanged, this,
                &ProfileMenuFloatingButtonLayerState::_handleTopRouteChanged);
    }
    emit changed();
}

void ProfileMenuFloatingButtonLayerState::setMenuEnabled(bool enabled) {
    if (enabled == m_menuEnabled)
        return;
    m_menuEnabled = enabled;
    emit changed();
}

// A missing provider or observer counts as false for its fact; ProfileMenuRules::showsButton makes
// the final decision.
bool ProfileMenuFloatingButtonLayerState::buttonVisible() const {
    const bool groupsLoaded = m_deps.groupProvider && m_deps.groupProvider->groupsLoaded();
    const bool hasUser = m_deps.userProvider && m_deps.userProvider->hasUser();
    const bool visibleRoute =
        m_deps.observer && ProfileMenuRules::isVisibleRoute(m_deps.observer->topRoute());
    return ProfileMenuRules::showsButton(m_menuEnabled, groupsLoaded, hasUser, visibleRoute);
}

qreal ProfileMenuFloatingButtonLayerState::buttonOpacity() const {
    return ProfileMenuRules::buttonOpacity(m_isMenuShowing, buttonEnabled());
}

QString ProfileMenuFloatingButtonLayerState::picture() const {
    return m_deps.userProvider ? m_deps.userProvider->picture() : QString();
}

// Empty when there is no user provider or no signed-in user.
QString ProfileMenuFloatingButtonLayerState::seed() const {
    if (!m_deps.userProvider || !m_deps.userProvider->user())
        return {};
    return m_deps.userProvider->user()->uid;
}

// Collects the account facts the entries depend on; a missing dependency leaves its fields at
// their defaults, and no current user counts as not anonymous.
ProfileMenuAccount ProfileMenuFloatingButtonLayerState::account() const {
    ProfileMenuAccount account;
    if (m_deps.firebaseAuth) {
        const auto current = m_deps.firebaseAuth->currentUser();
        account.isAnonymous = current && current->isAnonymous;
    }
    if (m_deps.accountProvider)
        account.attachedEmail = m_deps.accountProvider->attachedEmail();
    if (m_deps.userProvider) {
        if (const auto &user = m_deps.userProvider->user()) {
            account.discordUserId = user->discordUserId;
            account.discordUsername = user->discordUsername;
        }
    }
    return account;
}

void ProfileMenuFloatingButtonLayerState::setOpening(bool opening) {
    if (opening == m_isOpening)
        return;
    m_isOpening = opening;
    emit changed();
}

// Every route change re-emits changed() for visibility. A pending open request is consumed only on
// a visible route, and the opening is posted to the next event-loop turn, guarded by a QPointer in
// case this state is gone by then.
void ProfileMenuFloatingButtonLayerState::_handleTopRouteChanged() {
    emit changed();
    if (!m_deps.observer || !ProfileMenuRules::isVisibleRoute(m_deps.observer->topRoute()))
        return;
    if (!m_deps.takeOpenRequest || !m_deps.takeOpenRequest())
        return;
    const QPointer<ProfileMenuFloatingButtonLayerState> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->_openProfileMenu();
    });
}

void ProfileMenuFloatingButtonLayerState::openProfileMenu() {
    _openProfileMenu();
}

QCoro::Task<> ProfileMenuFloatingButtonLayerState::_openProfileMenu() {
    // Refuses to start while an opening runs or the menu already shows, so a second tap cannot
    // stack menus.
    if (m_isOpening || m_isMenuShowing || !m_deps.accountProvider)
        co_return;
    const QPointer<ProfileMenuFloatingButtonLayerState> self(this);
    setOpening(true);
    // The user is reloaded before the menu is built; if that fails the opening flag is simply
    // cleared and no menu appears.
    const auto reloaded = co_await m_deps.accountProvider->refreshFirebaseUser();
    if (!self)
        co_return;
    if (!reloaded) {
        setOpening(false);
        co_return;
    }
    emit changed();
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->setOpening(false);
        self->_showProfileMenuFromButton();
    });
}

void ProfileMenuFloatingButtonLayerState::_showProfileMenuFromButton() {
    // Without a view to draw the menu there is nothing to anchor it to.
    if (!isSignalConnected(QMetaMethod::fromSignal(&ProfileMenuFloatingButtonLayerState::showMenuRequested)))
        return;
    // Each entry becomes a map with key, title, icon and destructive; the key is what menuClosed
    // later turns back into an action.
    QVariantList items;
    for (const ProfileMenuEntry &entry : ProfileMenuRules::buildItems(account())) {
        QVariantMap item;
        item.insert(QStringLiteral("key"), ProfileMenuRules::actionKey(entry.action));
        item.insert(QStringLiteral("title"), entry.title);
        item.insert(QStringLiteral("icon"), entry.icon);
        item.insert(QStringLiteral("destructive"), entry.destructive);
        items.append(item);
    }
    // The view rebuilds its entries only when they differ from the last opening.
    if (items != m_menuItems) {
        m_menuItems = items;
        emit menuItemsChanged();
    }
    // The showing flag is set on both this state and the observer before the view is asked to show
    // the menu.
    m_isMenuShowing = true;
    if (m_deps.observer)
        m_deps.observer->setMenuShowing(true);
    emit changed();
    emit showMenuRequested();
}

// Ignores a close while no menu shows, so a repeated report cannot run an action twice. The flags
// are reset before the action starts, and a key that actionFromKey does not map just closes the
// menu.
void ProfileMenuFloatingButtonLayerState::menuClosed(const QString &chosenKey) {
    if (!m_isMenuShowing)
        return;
    m_isMenuShowing = false;
    if (m_deps.observer)
        m_deps.observer->setMenuShowing(false);
    emit changed();
    if (const auto action = ProfileMenuRules::actionFromKey(chosenKey))
        runAction(*action);
}

// Each action is awaited, so runAction's task finishes only when that flow does.
QCoro::Task<> ProfileMenuFloatingButtonLayerState::runAction(ProfileMenuAction action) {
    switch (action) {
    case ProfileMenuAction::changeName:
        co_await _changeName();
        break;
    case ProfileMenuAction::changePicture:
        co_await _changePicture();
        break;
    case ProfileMenuAction::manageSounds:
        co_await _manageSounds();
        break;
    case ProfileMenuAction::attachEmail:
        co_await _attachEmail();
        break;
    // Shows the attached address, or an empty message body when none is stored.
    case ProfileMenuAction::viewAttachedEmail: {
        if (!m_deps.dialogs || !m_deps.accountProvider)
            break;
        const QString address = m_deps.accountProvider->attachedEmail().value_or(QString());
        co_await m_deps.dialogs->showMessage(QStringLiteral("Attached Email"), address);
        break;
    }
    case ProfileMenuAction::switchAccount:
        co_await _switchAccount();
        break;
    case ProfileMenuAction::linkDiscord:
        co_await _linkDiscord();
        break;
    case ProfileMenuAction::disconnectDiscord:
        co_await _disconnectDiscord();
        break;
    case ProfileMenuAction::disconnectEmail:
        co_await _disconnectEmail();
        break;
    case ProfileMenuAction::logOut:
        co_await _logOut();
        break;
    }
}

// Yes is index 1 in the button list, so only that answer counts; any other index gives false.
QCoro::Task<bool> ProfileMenuFloatingButtonLayerState::_askYesNo(QString title, QString message) {
    const QStringList buttons{QStringLiteral("No"), QStringLiteral("Yes")};
    const int answer = co_await m_deps.dialogs->choose(std::move(title), std::move(message), buttons);
    co_return answer == 1;
}

// Does nothing without a phoenix provider; otherwise rebirth gets this state and the reason.
void ProfileMenuFloatingButtonLayerState::restart(const QString &reason) {
    if (m_deps.phoenixProvider)
        m_deps.phoenixProvider->rebirth(this, reason);
}

// Lets the user pick a picture and stores it through the user provider; after each await the
// coroutine stops if isMounted(context) fails or the provider is gone.
QCoro::Task<> ProfileMenuFloatingButtonLayerState::_changePicture() {
    if (!m_deps.dialogs || !m_deps.userProvider || !m_tree)
        co_return;
    const Context context(this);
    const ImageSelector::Services services = m_tree->imageSelectorServices();
    const std::optional<QString> url = co_await ImageSelector::selectImageFromGallery(services);
    if (!url || !isMounted(context) || !m_deps.userProvider)
        co_return;
    co_await m_deps.userProvider->changeUserPicture(context, *url);
    if (!isMounted(context) || !m_deps.userProvider)
        co_return;
    emit changed();
    // The provider reports a failure itself; success shows as the stored picture.
    if (m_deps.userProvider->picture() != *url)
        co_return;
    // The groups are fetched again only after the stored picture matches the chosen one.
    if (m_deps.groupProvider)
        co_await m_deps.groupProvider->getGroups(context, false);
    // The success message is started but not awaited; the coroutine ends without waiting for it.
    if (isMounted(context) && m_deps.dialogs)
        (void)m_deps.dialogs->showMessage(QStringLiteral("Success"),
                                          QStringLiteral("Profile picture changed successfully"));
}

// Prompts for a name of at most 20 characters, prefilled with the current one; the entry is
// trimmed and an empty result changes nothing, otherwise the name is sent, the groups fetched
// again and success shown.
QCoro::Task<> ProfileMenuFloatingButtonLayerState::_changeName() {
    if (!m_deps.dialogs || !m_deps.userProvider)
        co_return;
    const Context context(this);
    Dialogs *dialogs = m_deps.dialogs;
    PlatformTextPromptField field;
    field.key = QStringLiteral("name");
    field.placeholder = QStringLiteral("Name");
    field.initialValue = m_deps.userProvider->fullName();
    field.keyboardType = PlatformTextPromptKeyboardType::text;
    field.obscureText = false;
    field.maxLength = 20;
    QList<PlatformTextPromptField> fields{field};
    const auto values = co_await PlatformTextPrompt::show(dialogs, QStringLiteral("Confirm"),
                                                          std::move(fields), QStringLiteral("Name"));
    if (!values || !isMounted(context))
        co_return;
    const QString name = values->value(QStringLiteral("name")).trimmed();
    if (name.isEmpty())
        co_return;
    co_await m_deps.userProvider->changeUserFullName(context, name);
    if (!isMounted(context))
        co_return;
    if (m_deps.groupProvider)
        co_await m_deps.groupProvider->getGroups(context, false);
    if (!isMounted(context))
        co_return;
    emit changed();
    co_await dialogs->showMessage(QStringLiteral("Success"),
                                  QStringLiteral("Full name changed successfully"));
}

// Asks the user provider for a Discord authorization URL and opens it. A thrown exception is
// logged; that, a missing opener, an empty URL or a refused open all end in the error message,
// unless the state is gone.
QCoro::Task<> ProfileMenuFloatingButtonLayerState::_linkDiscord() {
    if (!m_deps.dialogs || !m_deps.userProvider)
        co_return;
    const Context context(this);
    Dialogs *dialogs = m_deps.dialogs;
    bool opened = false;
    try {
        const DiscordLinkStart start = co_await m_deps.userProvider->startDiscordLinkFlow();
        if (!isMounted(context))
            co_return;
        opened = m_deps.opener && !start.authorizationUrl.isEmpty() &&
                 m_deps.opener->openAddress(start.authorizationUrl);
    } catch (const std::exception &error) {
        appLog(QStringLiteral("Discord link flow could not start: ") + QString::fromUtf8(error.what()));
    }
    if (opened || !isMounted(context))
        co_return;
    co_await dialogs->showMessage(QStringLiteral("Discord Link Error"),
                                  QStringLiteral("Could not start Discord linking flow. Please try again."));
}

// Asks for confirmation, then disconnects through the user provider; only a reported success shows
// the confirmation, and once it is dismissed the app restarts through the phoenix provider.
QCoro::Task<> ProfileMenuFloatingButtonLayerState::_disconnectDiscord() {
    if (!m_deps.dialogs || !m_deps.userProvider)
        co_return;
    const Context context(this);
    Dialogs *dialogs = m_deps.dialogs;
    const bool yes = co_await _askYesNo(
        QStringLiteral("Disconnect Discord Account"),
        QStringLiteral(
            "This will disconnect your linked Discord account from Zelvora and attempt to remove that "
            "Discord account from the official server. You can link a different account anytime."));
    if (!yes || !isMounted(context))
        co_return;
    const bool disconnected = co_await m_deps.userProvider->disconnectDiscordAccount(context);
    if (!disconnected || !isMounted(context))
        co_return;
    co_await dialogs->showMessage(QStringLiteral("Discord Disconnected"),
                                  QStringLiteral("Your Discord account has been disconnected."));
    if (isMounted(context))
        restart(QStringLiteral("discord account disconnected"));
}

} // namespace zelvora
