/*
 * Static decisions for the profile button and menu. Route and state checks decide whether the
 * button shows and how opaque it is. buildItems turns a ProfileMenuAccount into ordered entries,
 * and actionKey and actionFromKey map actions to and from the string keys QML sends back.
 * accountWillBeLost feeds both the destructive flag on switching and the log-out warning.
 */
#include "profile/profilemenurules.h"

#include <QRegularExpression>

namespace zelvora {

namespace {

// Absent and blank values both come back empty, so a Discord id or username made only of spaces
// counts as missing.
QString trimmedOrEmpty(const std::optional<QString> &text) {
    return text ? text->trimmed() : QString();
}

} // namespace

// ProfileMenuRules

bool ProfileMenuRules::isVisibleRoute(const std::optional<ProfileMenuRoute> &route) {
    if (!route)
        return false;
    // The menu name is checked before isPageRoute because the observer reports the menu as a
    // non-page route. For example, {"group-inspector:7", page, not first} shows the button, but
    // {"settings", page, not first} does not.
    if (route->name == QLatin1String(kMenuRouteName))
        return true;
    if (!route->isPageRoute)
        return false;
    if (route->isFirst)
        return true;
    return route->name.startsWith(QLatin1String(kInspectorRoutePrefix));
}

bool ProfileMenuRules::showsButton(bool menuEnabled, bool groupsLoaded, bool hasUser, bool visibleRoute) {
    return menuEnabled && groupsLoaded && hasUser && visibleRoute;
}

qreal ProfileMenuRules::buttonOpacity(bool isMenuShowing, bool pressable) {
    // The menu-showing case wins: (true, false) gives 0.4, while (false, false) gives 0.5.
    if (isMenuShowing)
        return 0.4;
    return pressable ? 1.0 : 0.5;
}

bool ProfileMenuRules::accountWillBeLost(const ProfileMenuAccount &account) {
    return account.isAnonymous && !account.attachedEmail;
}

QList<ProfileMenuEntry> ProfileMenuRules::buildItems(const ProfileMenuAccount &account) {
    using A = ProfileMenuAction;
    QList<ProfileMenuEntry> items;
    items.append({QStringLiteral("Change Name"), QStringLiteral("person"), false, A::changeName});
    items.append(
        {QStringLiteral("Change Profile Picture"), QStringLiteral("image"), false, A::changePicture});
    items.append({QStringLiteral("Manage Sounds"), QStringLiteral("queueMusic"), false, A::manageSounds});
    // For example, an anonymous account with no e-mail and no Discord id gets 7 entries: name,
    // picture, sounds, Attach Email, a destructive Sign In with Another Email, Connect Discord and
    // Log Out. With an e-mail and a Discord id it gets 8, adding View Attached Email, Disconnect
    // <name> and Disconnect Email.
    if (account.attachedEmail)
        items.append({QStringLiteral("View Attached Email"), QStringLiteral("emailRead"), false,
                      A::viewAttachedEmail});
    else
        items.append(
            {QStringLiteral("Attach Email"), QStringLiteral("alternateEmail"), false, A::attachEmail});
    items.append({QStringLiteral("Sign In with Another Email"), QStringLiteral("switchAccount"),
                  accountWillBeLost(account), A::switchAccount});
    if (trimmedOrEmpty(account.discordUserId).isEmpty())
        items.append({QStringLiteral("Connect Discord"), QStringLiteral("discord"), false, A::linkDiscord});
    else
        items.append({disconnectDiscordTitle(account.discordUsername), QStringLiteral("discord"), true,
                      A::disconnectDiscord});
    if (account.attachedEmail)
        items.append(
            {QStringLiteral("Disconnect Email"), QStringLiteral("linkOff"), true, A::disconnectEmail});
    items.append({QStringLiteral("Log Out"), QStringLiteral("logout"), true, A::logOut});
    return items;
}

QString ProfileMenuRules::actionKey(ProfileMenuAction action) {
    switch (action) {
    case ProfileMenuAction::changeName:
        return QStringLiteral("changeName");
    case ProfileMenuAction::changePicture:
        return QStringLiteral("changePicture");
    case ProfileMenuAction::manageSounds:
        return QStringLiteral("manageSounds");
    case ProfileMenuAction::attachEmail:
        return QStringLiteral("attachEmail");
    case ProfileMenuAction::viewAttachedEmail:
        return QStringLiteral("viewAttachedEmail");
    case ProfileMenuAction::switchAccount:
        return QStringLiteral("switchAccount");
    case ProfileMenuAction::linkDiscord:
        return QStringLiteral("linkDiscord");
    case ProfileMenuAction::disconnectDiscord:
        return QStringLiteral("disconnectDiscord");
    case ProfileMenuAction::disconnectEmail:
        return QStringLiteral("disconnectEmail");
    case ProfileMenuAction::logOut:
        return QStringLiteral("logOut");
    }
    // Reached only for a value outside the enumerators; the switch has no default, so the compiler
    // can flag an enumerator left out.
    return {};
}

std::optional<ProfileMenuAction> ProfileMenuRules::actionFromKey(const QString &key) {
    // Walks the enumerators as integers from changeName to logOut, so it relies on them being
    // contiguous with logOut last. An unknown key gives nullopt.
    for (int i = int(ProfileMenuAction::changeName); i <= int(ProfileMenuAction::logOut); ++i) {
        if (actionKey(ProfileMenuAction(i)) == key)
            return ProfileMenuAction(i);
    }
    return std::nullopt;
}

bool ProfileMenuRules::isValidEmail(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("\\A[^@\\s]+@[^@\\s]+\\.[^@\\s]+\\z"));
    return pattern.match(text).hasMatch();
}

QString ProfileMenuRules::logOutMessage(const ProfileMenuAccount &account) {
    if (accountWillBeLost(account))
        return QStringLiteral(
            "You are only signed in anonymously. Logging out will permanently remove access to "
            "this account and its data on this device. Attach or switch to an email first if "
            "you want to keep it.");
    if (!account.attachedEmail)
        return QStringLiteral("Log out of this account on this device?");
    // Reached only when an e-mail is attached, so the dereference has a value.
    return QStringLiteral("Log out of ") + *account.attachedEmail +
           QStringLiteral(" on this device? You can sign back in anytime.");
}

QString ProfileMenuRules::disconnectDiscordTitle(const std::optional<QString> &discordUsername) {
    const QString name = trimmedOrEmpty(discordUsername);
    return name.isEmpty() ? QStringLiteral("Disconnect Discord") : QStringLiteral("Disconnect ") + name;
}

} // namespace zelvora
