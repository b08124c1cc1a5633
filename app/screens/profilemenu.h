#pragma once
// The floating profile button over every screen and the account menu it opens: which route
// lets the button show, which entries the menu has, and every account flow behind them.

#include "apptree.h"
#include "audioselector.h"
#include "filepicker.h"
#include "uiservices.h"
#include "usersoundmanager.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora::platform {
class CloudStorage;
class FirebaseAuth;
class MediaConversionChannel;
} // namespace zelvora::platform

namespace zelvora {

class AccountProvider;
class GroupProvider;
class Navigator;
class PhoenixProvider;
class QmlUiServices;
class UserProvider;

/// The route on top of everything the window shows: a navigator page, a dialog or the menu.
struct ProfileMenuRoute {
    QString name;
    /// A full-screen page (the home screen or a pushed page), not a dialog, sheet or menu.
    bool isPageRoute = true;
    /// The navigator's first route (the home screen).
    bool isFirst = false;
    bool operator==(const ProfileMenuRoute &) const = default;
};

enum class ProfileMenuAction {
    changeName,
    changePicture,
    manageSounds,
    attachEmail,
    viewAttachedEmail,
    switchAccount,
    linkDiscord,
    disconnectDiscord,
    disconnectEmail,
    logOut,
};

/// One entry of the menu; destructive entries are drawn in the destructive colour.
struct ProfileMenuEntry {
    QString title;
    QString icon;
    bool destructive = false;
    ProfileMenuAction action = ProfileMenuAction::changeName;
    bool operator==(const ProfileMenuEntry &) const = default;
};

/// What the menu's entries and warnings depend on.
struct ProfileMenuAccount {
    bool isAnonymous = false;
    std::optional<QString> attachedEmail;
    std::optional<QString> discordUserId;
    std::optional<QString> discordUsername;
};

/// The menu's decisions, free of any UI.
class ProfileMenuRules {
public:
    static constexpr auto kMenuRouteName = "profile-menu";
    static constexpr auto kInspectorRoutePrefix = "group-inspector:";

    /// Whether the button may show with `route` on top: the menu itself, the home screen and a
    /// group's inspector page; never a dialog, a sheet or another page.
    static bool isVisibleRoute(const std::optional<ProfileMenuRoute> &route);
    /// The button shows only when every one of these holds.
    static bool showsButton(bool menuEnabled, bool groupsLoaded, bool hasUser, bool visibleRoute);
    /// 0.4 while the menu shows, 1.0 when pressable, 0.5 otherwise.
    static qreal buttonOpacity(bool isMenuShowing, bool pressable);

    static QList<ProfileMenuEntry> buildItems(const ProfileMenuAccount &account);
    /// The key QML names an entry by ("changeName", "logOut", ...).
    static QString actionKey(ProfileMenuAction action);
    static std::optional<ProfileMenuAction> actionFromKey(const QString &key);

    /// An anonymous account without an attached e-mail is lost by switching or logging out.
    static bool accountWillBeLost(const ProfileMenuAccount &account);
    /// One run of non-@, non-space characters, an @, and a domain with an inner dot.
    static bool isValidEmail(const QString &text);
    static QString logOutMessage(const ProfileMenuAccount &account);
    static QString disconnectDiscordTitle(const std::optional<QString> &discordUsername);
};

/// Follows the route on top of the window: a dialog on screen, else the open menu, else the
/// navigator's top page. Notifies only when that route changes. Our navigator replaces its whole
/// stack in one step, so a push, replace, pop or removal all come down to "the new top".
class ProfileMenuRouteObserver : public QObject {
    Q_OBJECT
public:
    ProfileMenuRouteObserver(Navigator *navigator, QmlUiServices *dialogs, QObject *parent = nullptr);

    const std::optional<ProfileMenuRoute> &topRoute() const { return m_topRoute; }
    void setMenuShowing(bool showing);

signals:
    void topRouteChanged();

private:
    void _setTopRoute(std::optional<ProfileMenuRoute> route);
    void update();

    QPointer<Navigator> m_navigator;
    QPointer<QmlUiServices> m_dialogs;
    bool m_menuShowing = false;
    std::optional<ProfileMenuRoute> m_topRoute;
};

/// State of the floating profile button layer placed over the screens by the root.
class ProfileMenuFloatingButtonLayerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelvora::AppTree *tree READ tree WRITE setTree NOTIFY treeChanged)
    Q_PROPERTY(bool buttonVisible READ buttonVisible NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(qreal buttonOpacity READ buttonOpacity NOTIFY changed)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool isOpening READ isOpening NOTIFY changed)
    Q_PROPERTY(bool isMenuShowing READ isMenuShowing NOTIFY changed)
    Q_PROPERTY(QString picture READ picture NOTIFY changed)
    Q_PROPERTY(QString seed READ seed NOTIFY changed)
    /// The open menu's entries: {key, title, icon, destructive}.
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY menuItemsChanged)
    Q_PROPERTY(qreal margin MEMBER kMargin CONSTANT)
    /// The open sound manager sheet, or none.
    Q_PROPERTY(zelvora::UserSoundManagerSheetState *soundManager READ soundManager NOTIFY soundManagerChanged)
public:
    struct Dependencies {
        UserProvider *userProvider = nullptr;
        AccountProvider *accountProvider = nullptr;
        GroupProvider *groupProvider = nullptr;
        PhoenixProvider *phoenixProvider = nullptr;
        Dialogs *dialogs = nullptr;
        ExternalOpener *opener = nullptr;
        platform::FirebaseAuth *firebaseAuth = nullptr;
        ProfileMenuRouteObserver *observer = nullptr;
        platform::CloudStorage *storage = nullptr;
        platform::MediaConversionChannel *conversion = nullptr;
        /// Chooses files for the sound upload; else the services' picker, else the tree's file dialog.
        FilePicker *picker = nullptr;
        /// Keeps other floating controls under a bottom sheet while one is open.
        std::function<void(bool)> setModalSheetOpen;
        /// Reads and clears the one-shot "open the menu once back on the groups screen" request.
        std::function<bool()> takeOpenRequest;
    };

    explicit ProfileMenuFloatingButtonLayerState(QObject *parent = nullptr);

    AppTree *tree() const { return m_tree; }
    void setTree(AppTree *tree);
    void attach(Dependencies deps);

    bool buttonVisible() const;
    bool buttonEnabled() const { return !m_isOpening; }
    qreal buttonOpacity() const;
    bool isBusy() const { return m_isBusy; }
    bool isOpening() const { return m_isOpening; }
    bool isMenuShowing() const { return m_isMenuShowing; }
    QString picture() const;
    QString seed() const;
    QVariantList menuItems() const { return m_menuItems; }
    void setMenuEnabled(bool enabled);
    UserSoundManagerSheetState *soundManager() const { return m_soundManager; }

    ProfileMenuAccount account() const;

    /// The button's press.
    Q_INVOKABLE void openProfileMenu();
    /// The view closed the menu; `chosenKey` names the chosen entry (empty when none).
    Q_INVOKABLE void menuClosed(const QString &chosenKey);

    /// Runs a chosen entry's flow.
    QCoro::Task<> runAction(ProfileMenuAction action);

signals:
    void treeChanged();
    void changed();
    void menuItemsChanged();
    /// The view opens the menu at the button with `menuItems`, and calls menuClosed after.
    void showMenuRequested();
    void soundManagerChanged();

private:
    static constexpr qreal kMargin = 16;

    QCoro::Task<> _openProfileMenu();
    void _showProfileMenuFromButton();
    void _handleTopRouteChanged();

    QCoro::Task<> _changeName();
    QCoro::Task<> _changePicture();
    QCoro::Task<> _linkDiscord();
    QCoro::Task<> _disconnectDiscord();
    // The account entries (profilemenuaccount.cpp).
    QCoro::Task<> _attachEmail();
    QCoro::Task<> _switchAccount();
    QCoro::Task<> _disconnectEmail();
    QCoro::Task<> _logOut();
    // Manage Sounds and the sound manager's server operations (profilemenusounds.cpp).
    QCoro::Task<> _manageSounds();
    QCoro::Task<std::optional<UserSound>> _createSound(QString name, AudioSelectionResult selection);
    QCoro::Task<std::optional<UserSound>> _renameSound(UserSound sound, QString name);
    QCoro::Task<bool> _deleteSound(UserSound sound);
    QCoro::Task<bool> _setIntroSound(std::optional<QString> audioUrl);
    QCoro::Task<bool> _setOutroSound(std::optional<QString> audioUrl);

    /// Yes/No alert; true only for Yes.
    QCoro::Task<bool> _askYesNo(QString title, QString message);
    void setOpening(bool opening);
    void restart(const QString &reason);
    void setBusy(bool busy);
    void closeSoundManager(UserSoundManagerSheetState *sheet);

    QPointer<AppTree> m_tree;
    Dependencies m_deps;
    bool m_menuEnabled = false;
    bool m_isBusy = false;
    bool m_isOpening = false;
    bool m_isMenuShowing = false;
    QVariantList m_menuItems;
    QPointer<UserSoundManagerSheetState> m_soundManager;
};

} // namespace zelvora
