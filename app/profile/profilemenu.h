#pragma once
// The floating profile button over every screen and the account menu it opens: which route
// lets the button show, which entries the menu has, and every account flow behind them.

#include "core/apptree.h"
#include "core/uiservices.h"
#include "media/audioselector.h"
#include "media/filepicker.h"
#include "profile/profilemenurouteobserver.h"
#include "profile/profilemenurules.h"
#include "profile/usersoundmanager.h"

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
