/*
 * State behind one group's page. The view sets the tree and the group id. rebuild finds the group,
 * gathers the user, clock, zone and form into InspectorBuildInputs and calls
 * InspectorBuilder::build. Its result, m_build, feeds the getters, the four list models, the two
 * tiles, location sync and the IRL maps, and a single-shot timer rebuilds at the next moment when
 * the clock changes the stage. Sheets open through _awaitSheet, which waits for sheetClosed;
 * chooseMuteUser, chooseSound and dismissSheet set the answer and close through _closeSheet.
 */
#include "inspector/groupinspectorscreen.h"

#include "core/apptree.h"
#include "core/invitelinks.h"
#include "core/wallclock.h"
#include "inspector/sheets/gamecovercatalog.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QGuiApplication>
#include <QRandomGenerator>

#include <algorithm>

namespace zelvora {

using namespace std::chrono;

namespace {
// Built on first use. It serves as the default clock and as the reference that elapsedSince
// converts to.
const platform::SystemClock &systemClock() {
    static const platform::SystemClock clock;
    return clock;
}
} // namespace

GroupInspectorScreenState::GroupInspectorScreenState(QObject *parent)
    : QObject(parent)
    , m_clock(&systemClock())
    , m_actionTileModel(new ValueListModel(this))
    , m_menuModel(new ValueListModel(this))
    , m_scheduleModel(new ValueListModel(this))
    , m_memberModel(new ValueListModel(this))
    , m_punctualityTile(new GroupPunctualityTileState(this))
    , m_calendarTile(new GroupCalendarHeatmapTileState(this)) {
    m_irlCardMap = new GroupInspectorIrlActionMapState(this);
    m_irlLiveMap = new GroupInspectorIrlActionMapState(this);
    // A shuffled copy of the cover catalog, once per page.
    m_shuffledGameCoverOptions = GameCoverCatalog::options();
    std::shuffle(m_shuffledGameCoverOptions.begin(), m_shuffledGameCoverOptions.end(),
                 *QRandomGenerator::global());
    // Single-shot: _scheduleStageBoundary restarts it after every rebuild.
    m_stageBoundaryTimer.setSingleShot(true);
    connect(&m_stageBoundaryTimer, &QTimer::timeout, this, &GroupInspectorScreenState::rebuild);
    // The form has a time range from the start, before any tree or group is set.
    setSelectorTimes();
}

GroupInspectorScreenState::~GroupInspectorScreenState() {
    // Closing the page stops the location stream it may have started.
    if (m_location)
        m_location->_stopLocationStreamInternal();
    // _awaitSheet raised the tree's modal flag; it must come down if the page goes while a sheet
    // is open.
    if (m_tree && !m_openSheet.isEmpty())
        m_tree->setModalSheetOpen(false);
}

void GroupInspectorScreenState::setTree(AppTree *tree) {
    if (m_tree == tree)
        return;
    if (m_tree) {
        // The old tree's providers must no longer trigger rebuilds of this page.
        disconnect(m_tree->groupProvider(), nullptr, this, nullptr);
        disconnect(m_tree->userProvider(), nullptr, this, nullptr);
        disconnect(m_tree->locationProvider(), nullptr, this, nullptr);
    }
    m_tree = tree;
    if (m_tree) {
        connect(m_tree->groupProvider(), &GroupProvider::groupsChanged, this,
                &GroupInspectorScreenState::rebuild);
        UserProvider *users = m_tree->userProvider();
        connect(users, &UserProvider::userChanged, this, &GroupInspectorScreenState::rebuild);
        connect(users, &UserProvider::userSoundsChanged, this, &GroupInspectorScreenState::rebuild);
        connect(users, &UserProvider::voiceCuePlaybackEnabledChanged, this,
                &GroupInspectorScreenState::rebuild);
        m_location = m_tree->locationProvider();
        m_irlCardMap->mapState()->setSource(m_tree->services()->settings());
        m_irlLiveMap->mapState()->setSource(m_tree->services()->settings());
        connect(m_location, &LocationProvider::currentLocationChanged, this,
                &GroupInspectorScreenState::rebuild);
    }
    // inputsChanged is the notify signal for both tree and groupId.
    emit inputsChanged();
    rebuild();
}

void GroupInspectorScreenState::setGroupId(qint64 groupId) {
    if (m_groupId == groupId)
        return;
    m_groupId = groupId;
    emit inputsChanged();
    rebuild();
}

void GroupInspectorScreenState::setClock(const platform::Clock *clock, QTimeZone zone) {
    // A null clock falls back to the system clock. The tiles get the same clock, and the selector
    // times are recomputed because they depend on now and the zone.
    m_clock = clock ? clock : &systemClock();
    m_zone = std::move(zone);
    m_punctualityTile->setClock(m_clock);
    m_calendarTile->setClock(m_clock);
    setSelectorTimes();
    rebuild();
}

UiServices GroupInspectorScreenState::ui() const {
    return m_tree ? m_tree->uiServices() : UiServices{};
}

GroupProvider *GroupInspectorScreenState::groupProvider() const {
    return m_tree ? m_tree->groupProvider() : nullptr;
}

QDateTime GroupInspectorScreenState::initialTimeSelected() const {
    return WallClock::toLocal(m_initialTimeSelected, m_zone);
}
QDateTime GroupInspectorScreenState::elapsedSince() const {
    if (!m_build.elapsedSince.isValid())
        return {};
    // Example: if the page clock runs 5 minutes ahead of the system clock, the result is 5 minutes
    // earlier. A timer on the system clock then shows the same elapsed time as the page clock.
    const auto offset = duration_cast<milliseconds>(now() - systemClock().now());
    return m_build.elapsedSince.addMSecs(-offset.count());
}

QDateTime GroupInspectorScreenState::timeSelected() const {
    return WallClock::toLocal(m_timeSelected, m_zone);
}
QDateTime GroupInspectorScreenState::timeMin() const {
    return WallClock::toLocal(m_timeMin, m_zone);
}
QDateTime GroupInspectorScreenState::timeMax() const {
    return WallClock::toLocal(m_timeMax, m_zone);
}

void GroupInspectorScreenState::setSelectorTimes() {
    const auto times = InspectorBuilder::selectorTimes(now(), m_zone);
    // The initial and current selections start equal; pickTime moves only m_timeSelected.
    m_initialTimeSelected = m_timeSelected = times.initial;
    m_timeMin = times.min;
    m_timeMax = times.max;
    emit formChanged();
}

void GroupInspectorScreenState::_checkIfGroupHasChanged(const Group &group) {
    const QByteArray snapshot = group.toJson();
    // The first call only records the group's JSON. Any later change drops the stage override, so
    // a forced stage lasts until the group changes.
    if (!m_groupSnapshot) {
        m_groupSnapshot = snapshot;
        return;
    }
    if (snapshot != *m_groupSnapshot) {
        m_groupSnapshot = snapshot;
        m_stageOverride.reset();
    }
}

void GroupInspectorScreenState::_setResolvedStage(HopSessionStage stage) {
    const auto old = m_previousStage;
    m_previousStage = stage;
    // The first resolved stage is only recorded, so stageChanged never fires on the first build.
    if (old && *old != stage) {
        ++m_stageChangeCount; // the view scrolls to the top
        emit stageChanged();
    }
}

void GroupInspectorScreenState::rebuild() {
    std::optional<Group> group;
    if (m_tree)
        group = m_tree->groupProvider()->groupById(m_groupId);
    m_hasGroup = group.has_value();
    if (!group) {
        // With no group the build is reset, the lists are emptied and the timer is stopped, so no
        // boundary rebuild fires for a missing group.
        m_build = {};
        for (ValueListModel *model : {m_actionTileModel, m_menuModel, m_scheduleModel, m_memberModel})
            model->setValues({});
        m_stageBoundaryTimer.stop();
        emit changed();
        return;
    }

    _checkIfGroupHasChanged(*group);
    UserProvider *users = m_tree->userProvider();
    InspectorBuildInputs in;
    in.group = *group;
    in.me = users->user();
    in.hasUserSounds = !users->userSounds().isEmpty();
    in.voiceCuePlaybackEnabled = users->voiceCuePlaybackEnabled();
    in.now = now();
    in.zone = m_zone;
    in.stageOverride = m_stageOverride;
    in.myGroupUserId = m_myGroupUserId;
    in.isGroupCreator = m_isGroupCreator;
    in.timeSelected = m_timeSelected;
    in.proposalIsIrl = m_proposalIsIrl;
    in.hasIrlDestination = m_irlDestination.has_value();
    in.selectedGameCoverAsset = m_selectedGameCoverAsset;
    in.gameCoverPickerExpanded = m_gameCoverPickerExpanded;
    in.changingBackground = m_changingBackground;
    in.requestingOutro = m_requestingOutro;
    in.submittingSound = m_submittingSound;
    in.loadingSounds = m_loadingSounds;
    m_build = InspectorBuilder::build(in);
    _setResolvedStage(m_build.stage);

    // A chosen cover belongs only to the proposeHop stage; leaving that stage clears it.
    if (m_build.stage != HopSessionStage::proposeHop && m_selectedGameCoverAsset) {
        m_selectedGameCoverAsset.reset();
        emit formChanged();
    }
    // Both values are kept once known, even if a later build lacks them. The creator flag is taken
    // only once the user is known.
    if (!m_myGroupUserId && m_build.myGroupUserId)
        m_myGroupUserId = m_build.myGroupUserId;
    if (!m_isGroupCreator && in.me)
        m_isGroupCreator = m_build.isGroupCreator;
    // These steps read m_build, so they must follow the build.
    _scheduleStageBoundary();
    _syncLocation();
    _feedIrlMaps(*group);
    m_actionTileModel->setList(m_build.actionTiles);
    m_menuModel->setList(m_build.menuItems);
    m_scheduleModel->setList(m_build.scheduleRows);
    m_memberModel->setList(m_build.memberRows);
    m_punctualityTile->setCurrentUserUid(in.me ? in.me->uid : QString());
    m_punctualityTile->setGroup(*group);
    m_calendarTile->setGroup(*group);
    emit changed();
}

void GroupInspectorScreenState::_syncLocation() {
    // Real-life hops: tracking follows the member's sharing while the hop is live, and sharing
    // is switched on by itself once per hop while the page is open.
    if (!m_build.myGroupUser)
        return;
    LocationProvider *location = m_tree->locationProvider();
    GroupProvider *groups = m_tree->groupProvider();
    // Tracking is re-synced on every rebuild.
    location->syncLocationTracking(Context(this), *m_build.myGroupUser, m_build.group, groups,
                                   m_build.irlLive);
    // The rules answer and record the hop in m_autoSharedHopIds; a false answer leaves sharing
    // alone.
    if (!m_build.rules._claimAutomaticIrlLocationSharing(*m_build.myGroupUser, m_build.irlLive,
                                                         m_autoSharedHopIds))
        return;
    const QPointer<GroupInspectorScreenState> self(this);
    // Deferred to a later event-loop turn. The QPointer guard and a fresh stage check cover a page
    // that went away or rebuilt in between.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_tree || !self->m_build.rules._canSetLocationSharing(self->m_build.stage))
            return;
        self->m_tree->locationProvider()->setLocationSharing(Context(self.data()), true, self->m_build.group,
                                                             self->m_tree->groupProvider(),
                                                             self->m_build.myGroupUserId);
    });
}

void GroupInspectorScreenState::_feedIrlMaps(const Group &group) {
    // Non-IRL builds leave the maps with their last inputs.
    if (!m_build.isIrl)
        return;
    IrlActionMapInputs in;
    in.group = group;
    in.hop = m_build.currentHopSession;
    in.currentLocation = m_location ? m_location->currentLocation() : std::nullopt;
    in.viewerGroupUserId = m_build.myGroupUserId;
    in.defaultCenter = m_mapCameraCenter;
    // Both maps get the same inputs and differ only in showPeople.
    in.displayName = &InspectorRules::_displayName;
    in.showPeople = false;
    m_irlCardMap->setInputs(in);
    in.showPeople = true;
    m_irlLiveMap->setInputs(in);
}

void GroupInspectorScreenState::setIrlDestination(double latitude, double longitude) {
    // A rebuild follows because hasIrlDestination is a build input.
    m_irlDestination = LatLng{latitude, longitude};
    emit formChanged();
    rebuild();
}

void GroupInspectorScreenState::setMapCameraCenter(double latitude, double longitude) {
    // _feedIrlMaps passes this centre to the maps as defaultCenter.
    m_mapCameraCenter = LatLng{latitude, longitude};
    emit formChanged();
    rebuild();
}

void GroupInspectorScreenState::_scheduleStageBoundary() {
    // The stage follows the clock: an unconfirmed proposal lapses a minute before its time and a
    // confirmed hop starts at its time. Rebuild when the next of these moments comes.
    m_stageBoundaryTimer.stop();
    const auto &hop = m_build.currentHopSession;
    if (!hop)
        return;
    std::optional<Instant> boundary;
    // Example: an unconfirmed proposal for 18:00 sets the boundary at 17:59:00.
    if (m_build.stage == HopSessionStage::confirmHop)
        boundary = hop->proposedTime - seconds(60);
    else if (m_build.stage == HopSessionStage::zelvoraApproaching)
        boundary = hop->actualTime;
    if (!boundary)
        return;
    const qint64 ms = duration_cast<milliseconds>(*boundary - now()).count();
    // The extra millisecond lets the timer fire just past the boundary. The clamp fires past
    // boundaries at once and keeps the value within int. A boundary two days away fires after 24
    // hours, and that rebuild reschedules.
    m_stageBoundaryTimer.start(int(std::clamp<qint64>(ms + 1, 0, 24 * 3600 * 1000)));
}

void GroupInspectorScreenState::back() {
    if (m_tree)
        m_tree->groupRoutingProvider()->leaveGroupInspector(this);
}

QString GroupInspectorScreenState::invitationText() const {
    // Empty without a tree or group; addMembers then does nothing.
    if (!m_tree || !m_hasGroup)
        return {};
    return InviteLinks(m_tree->services()->settings().inviteDomain).shareText(m_build.group.code);
}

void GroupInspectorScreenState::addMembers() {
    // The desktop has no share sheet: the invitation goes to the clipboard, ready to paste.
    const QString text = invitationText();
    if (text.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    if (Dialogs *dialogs = ui().dialogs)
        dialogs->showMessage(QStringLiteral("Invite Link Copied"), text);
}

void GroupInspectorScreenState::pickTime(const QDateTime &value) {
    // Truncated to the minute in the page's zone; an unchanged pick skips the rebuild.
    const Instant picked = WallClock::truncateToMinute(WallClock::fromDateTime(value), m_zone);
    if (picked == m_timeSelected)
        return;
    m_timeSelected = picked;
    emit formChanged();
    rebuild();
}

void GroupInspectorScreenState::setAgendaText(const QString &text) {
    // The agenda is not a build input, so no rebuild follows.
    if (text == m_agendaText)
        return;
    m_agendaText = text;
    emit formChanged();
}

void GroupInspectorScreenState::setProposalIsIrl(bool isIrl) {
    m_proposalIsIrl = isIrl;
    // Turning IRL on clears the cover, collapses the picker and centres the map on the current
    // location if known. Turning it off drops the destination.
    if (isIrl) {
        m_selectedGameCoverAsset.reset();
        m_gameCoverPickerExpanded = false;
        if (m_location && m_location->currentLocation())
            m_mapCameraCenter = *m_location->currentLocation();
    } else {
        m_irlDestination.reset();
    }
    emit formChanged();
    rebuild();
}

void GroupInspectorScreenState::selectGameCover(const QString &assetPath) {
    // An empty path means no cover.
    m_selectedGameCoverAsset = assetPath.isEmpty() ? std::nullopt : std::optional<QString>(assetPath);
    emit formChanged();
    rebuild();
}

void GroupInspectorScreenState::_proposeDifferentHop() {
    // The hop is copied first and the form is refilled from its agenda and cover. The override
    // forces proposeHop until the group changes.
    const auto hop = m_build.currentHopSession;
    m_stageOverride = HopSessionStage::proposeHop;
    setSelectorTimes();
    m_agendaText = hop ? hop->agenda : QString();
    m_proposalIsIrl = false;
    m_irlDestination.reset();
    m_selectedGameCoverAsset = hop ? hop->gameCoverAsset : std::nullopt;
    emit formChanged();
    rebuild();
}

void GroupInspectorScreenState::_returnToGroupsAndOpenProfileMenu() {
    if (!m_tree)
        return;
    // The request is set before leaving, so the groups side finds it when it shows again.
    m_tree->setProfileMenuOpenRequested(true);
    m_tree->groupRoutingProvider()->leaveGroupInspector(this);
}

// The busy flags are build inputs; a rebuild follows only a real change.
void GroupInspectorScreenState::_setBusy(bool &flag, bool value) {
    if (flag == value)
        return;
    flag = value;
    rebuild();
}

// Sheets: the page shows one at a time; a coroutine opens it and waits for the answer.

QCoro::Task<bool> GroupInspectorScreenState::_awaitSheet(QString kind) {
    // The previous answer is cleared so it cannot leak into this sheet. The returned isMounted
    // tells the caller whether the page still exists.
    const Context context(this);
    m_sheetChoice.reset();
    m_openSheet = kind;
    if (m_tree)
        m_tree->setModalSheetOpen(true);
    emit sheetChanged();
    // Resumes when _closeSheet emits sheetClosed.
    co_await qCoro(this, &GroupInspectorScreenState::sheetClosed);
    co_return isMounted(context);
}

void GroupInspectorScreenState::_closeSheet() {
    // With no sheet open this does nothing, so sheetClosed fires once per sheet.
    if (m_openSheet.isEmpty())
        return;
    m_openSheet.clear();
    if (m_tree)
        m_tree->setModalSheetOpen(false);
    // m_sheetChoice is kept, since the waiting coroutine still reads it.
    m_muteOptions.clear();
    m_soundRows.clear();
    if (m_delaySheet) {
        // Its view may still be bound to it while it goes: the state lives until the next sheet
        // (or the page) replaces it.
        if (m_retiredDelaySheet)
            m_retiredDelaySheet->deleteLater();
        m_retiredDelaySheet = m_delaySheet;
        m_delaySheet = nullptr;
    }
    // The view sees the closed sheet before the waiting coroutine resumes.
    emit sheetChanged();
    emit sheetClosed();
}

void GroupInspectorScreenState::chooseMuteUser(qint64 groupUserId) {
    if (m_openSheet != QLatin1String("mute"))
        return;
    // An unknown id leaves the sheet open.
    for (int i = 0; i < m_muteOptions.size(); ++i)
        if (m_muteOptions.at(i).selection.groupUserId == groupUserId) {
            m_sheetChoice = i;
            _closeSheet();
            return;
        }
}

void GroupInspectorScreenState::chooseSound(int index) {
    if (m_openSheet != QLatin1String("sound") || index < 0 || index >= m_soundRows.size())
        return;
    m_sheetChoice = index;
    _closeSheet();
}

void GroupInspectorScreenState::dismissSheet() {
    // An open delay sheet is cancelled through its own path; anything else closes directly.
    if (m_delaySheet && !m_delaySheet->isClosed())
        m_delaySheet->cancel(); // its closed() closes the sheet
    else
        _closeSheet();
}

} // namespace zelvora
