#pragma once
// One UI tree's shared state objects, created lazily in their declared order and owned by the
// tree. A restart discards the whole tree and builds a fresh one.

#include "core/appmanager.h"
#include "core/appservices.h"
#include "core/navigator.h"
#include "core/qmluiservices.h"
#include "media/filedialogrequests.h"
#include "media/imagecrop.h"
#include "media/imageselector.h"
#include "providers/accountprovider.h"
#include "providers/backgroundvideoprovider.h"
#include "providers/groupprovider.h"
#include "providers/grouproutingprovider.h"
#include "providers/groupsroutecoordinator.h"
#include "providers/locationprovider.h"
#include "providers/notificationprovider.h"
#include "providers/phoenixprovider.h"
#include "providers/userprovider.h"
#include "providers/versioncontrolprovider.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

class AppTree : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application host")
    Q_PROPERTY(zelvora::PhoenixProvider *phoenixProvider READ phoenixProvider CONSTANT)
    Q_PROPERTY(zelvora::UserProvider *userProvider READ userProvider CONSTANT)
    Q_PROPERTY(zelvora::GroupProvider *groupProvider READ groupProvider CONSTANT)
    Q_PROPERTY(zelvora::LocationProvider *locationProvider READ locationProvider CONSTANT)
    Q_PROPERTY(
        zelvora::BackgroundVideoProvider *backgroundVideoProvider READ backgroundVideoProvider CONSTANT)
    Q_PROPERTY(zelvora::GroupRoutingProvider *groupRoutingProvider READ groupRoutingProvider CONSTANT)
    Q_PROPERTY(zelvora::VersionControlProvider *versionControlProvider READ versionControlProvider CONSTANT)
    Q_PROPERTY(zelvora::NotificationProvider *notificationProvider READ notificationProvider CONSTANT)
    Q_PROPERTY(zelvora::LiveActivitiesProvider *liveActivitiesProvider READ liveActivitiesProvider CONSTANT)
    Q_PROPERTY(zelvora::Navigator *navigator READ navigator CONSTANT)
    Q_PROPERTY(zelvora::AppManager *appManager READ appManager CONSTANT)
    Q_PROPERTY(zelvora::QmlUiServices *ui READ ui CONSTANT)
    /// The window's file dialog requests and crop view.
    Q_PROPERTY(zelvora::FileDialogRequests *filePicker READ filePicker CONSTANT)
    Q_PROPERTY(zelvora::ImageCropSession *imageCrop READ imageCrop CONSTANT)
    /// A page asked for the profile menu to open once the groups screen is on top again.
    Q_PROPERTY(bool profileMenuOpenRequested READ profileMenuOpenRequested WRITE setProfileMenuOpenRequested
                   NOTIFY profileMenuOpenRequestedChanged)
    /// The floating profile button may show: start-up sets it while the groups screen is home.
    Q_PROPERTY(bool profileMenuEnabled READ profileMenuEnabled NOTIFY profileMenuEnabledChanged)
    /// A page shows a modal bottom sheet (floating buttons stay under it).
    Q_PROPERTY(bool modalSheetOpen READ modalSheetOpen NOTIFY modalSheetOpenChanged)
public:
    AppTree(AppServices *services, int generation, QObject *parent = nullptr);
    ~AppTree() override;

    AppServices *services() const { return m_services; }
    /// 1 for the first tree of the process, then counting restarts.
    int generation() const { return m_generation; }

    PhoenixProvider *phoenixProvider();
    UserProvider *userProvider();
    /// The identity account behind the user: attached e-mail, e-mail links, log out.
    AccountProvider *accountProvider();
    GroupProvider *groupProvider();
    /// The device position and the member's location sharing.
    LocationProvider *locationProvider();
    /// Owns every background video player of the tree.
    BackgroundVideoProvider *backgroundVideoProvider();
    GroupRoutingProvider *groupRoutingProvider();
    VersionControlProvider *versionControlProvider();
    NotificationProvider *notificationProvider();
    LiveActivitiesProvider *liveActivitiesProvider();
    /// The deep-link coordinator; the groups screen starts and stops it.
    GroupsRouteCoordinator *groupsRouteCoordinator();
    Navigator *navigator() { return m_navigator; }
    /// The start-up of this tree (the home screen's state).
    AppManager *appManager();
    QmlUiServices *ui() { return m_ui; }
    FileDialogRequests *filePicker() { return m_filePicker; }
    ImageCropSession *imageCrop() { return m_imageCrop; }
    /// What ImageSelector works with in this tree (a test's picker replaces the file dialog).
    ImageSelector::Services imageSelectorServices();
    UiServices uiServices();
    bool profileMenuOpenRequested() const { return m_profileMenuOpenRequested; }
    void setProfileMenuOpenRequested(bool requested) {
        if (requested == m_profileMenuOpenRequested)
            return;
        m_profileMenuOpenRequested = requested;
        emit profileMenuOpenRequestedChanged();
    }

    bool profileMenuEnabled() const { return m_profileMenuEnabled; }
    void setProfileMenuEnabled(bool enabled) {
        if (enabled == m_profileMenuEnabled)
            return;
        m_profileMenuEnabled = enabled;
        emit profileMenuEnabledChanged();
    }

    bool modalSheetOpen() const { return m_modalSheetOpen; }
    void setModalSheetOpen(bool open) {
        if (open == m_modalSheetOpen)
            return;
        m_modalSheetOpen = open;
        emit modalSheetOpenChanged();
    }

signals:
    void profileMenuOpenRequestedChanged();
    void modalSheetOpenChanged();
    void profileMenuEnabledChanged();

private:
    AppServices *m_services;
    int m_generation;
    QmlUiServices *m_ui;
    PhoenixProvider *m_phoenix = nullptr;
    UserProvider *m_userProvider = nullptr;
    AccountProvider *m_accountProvider = nullptr;
    GroupProvider *m_groupProvider = nullptr;
    LocationProvider *m_locationProvider = nullptr;
    BackgroundVideoProvider *m_backgroundVideoProvider = nullptr;
    GroupRoutingProvider *m_groupRoutingProvider = nullptr;
    VersionControlProvider *m_versionControlProvider = nullptr;
    NotificationProvider *m_notificationProvider = nullptr;
    LiveActivitiesProvider *m_liveActivitiesProvider = nullptr;
    GroupsRouteCoordinator *m_groupsRouteCoordinator = nullptr;
    Navigator *m_navigator;
    FileDialogRequests *m_filePicker;
    ImageCropSession *m_imageCrop;
    AppManager *m_appManager = nullptr;
    bool m_profileMenuOpenRequested = false;
    bool m_modalSheetOpen = false;
    bool m_profileMenuEnabled = false;
};

} // namespace zelvora
