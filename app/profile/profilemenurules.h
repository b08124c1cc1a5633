#pragma once
// The profile menu's decisions, free of any UI: when the floating button shows, which entries
// the menu has for an account, and the texts of its warnings.

#include <QList>
#include <QString>

#include <optional>

namespace zelvora {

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

} // namespace zelvora
