// The profile menu's "Manage Sounds": loads the person's sounds and opens the sound manager sheet
// with the server operations behind its buttons.

#include "profile/profilemenu.h"

#include "providers/userprovider.h"

namespace zelvora {

namespace {

// These are already-finished tasks with the callbacks' return types. They are used when the state
// object is gone, so the sheet still gets nullopt or false back.
QCoro::Task<std::optional<UserSound>> noSound() {
    co_return std::nullopt;
}

QCoro::Task<bool> notDone() {
    co_return false;
}

} // namespace

void ProfileMenuFloatingButtonLayerState::setBusy(bool busy) {
    // Emits changed only on a real transition, so repeated setBusy(false) calls are silent.
    if (busy == m_isBusy)
        return;
    m_isBusy = busy;
    emit changed();
}

QCoro::Task<> ProfileMenuFloatingButtonLayerState::_manageSounds() {
    // At most one sheet is open: a call while one is open returns at once. The check is repeated
    // after loading because another call may have opened a sheet during the await.
    if (!m_deps.userProvider || m_soundManager)
        co_return;
    const Context context(this);
    const QList<UserSound> sounds = co_await m_deps.userProvider->loadUserSounds(context);
    if (!isMounted(context) || m_soundManager)
        co_return;
    std::optional<QString> intro;
    std::optional<QString> outro;
    // Intro and outro start from the current user's URLs and stay empty when there is no user.
    if (const auto &user = m_deps.userProvider->user()) {
        intro = user->introSoundUrl;
        outro = user->outroSoundUrl;
    }
    // The callbacks hold a QPointer rather than this, so a call after the state is destroyed
    // returns noSound or notDone instead of dereferencing it.
    const QPointer<ProfileMenuFloatingButtonLayerState> self(this);
    UserSoundManagerCallbacks callbacks;
    callbacks.onBusyChanged = [self](bool busy) {
        if (self)
            self->setBusy(busy);
    };
    callbacks.onCreate = [self](QString name, AudioSelectionResult selection) {
        return self ? self->_createSound(std::move(name), std::move(selection)) : noSound();
    };
    callbacks.onRename = [self](UserSound sound, QString name) {
        return self ? self->_renameSound(std::move(sound), std::move(name)) : noSound();
    };
    callbacks.onDelete = [self](UserSound sound) {
        return self ? self->_deleteSound(std::move(sound)) : notDone();
    };
    callbacks.onSetIntro = [self](std::optional<QString> audioUrl) {
        return self ? self->_setIntroSound(std::move(audioUrl)) : notDone();
    };
    callbacks.onSetOutro = [self](std::optional<QString> audioUrl) {
        return self ? self->_setOutroSound(std::move(audioUrl)) : notDone();
    };
    AudioSelectorServices selector;
    selector.dialogs = m_deps.dialogs;
    // A picker handed in (tests) replaces the view's file dialog.
    selector.picker = m_deps.picker;
    // The fallback order is the handed-in picker, then the services' filePicker, then the tree's
    // own filePicker. The picker stays null when there is no tree and none was handed in.
    if (!selector.picker && m_tree && m_tree->services())
        selector.picker = m_tree->services()->filePicker();
    if (!selector.picker && m_tree)
        selector.picker = m_tree->filePicker();
    selector.storage = m_deps.storage;
    selector.conversion = m_deps.conversion;
    auto *sheet = new UserSoundManagerSheetState(sounds, intro, outro, std::move(callbacks), m_deps.dialogs,
                                                 std::move(selector), this);
    // The lambda passes the sheet it was created for, so closeSoundManager can ignore a close from
    // a sheet that is no longer current.
    connect(sheet, &UserSoundManagerSheetState::closeRequested, this,
            [this, sheet] { closeSoundManager(sheet); });
    m_soundManager = sheet;
    // Paired with setModalSheetOpen(false) in closeSoundManager.
    if (m_deps.setModalSheetOpen)
        m_deps.setModalSheetOpen(true);
    emit soundManagerChanged();
}

void ProfileMenuFloatingButtonLayerState::closeSoundManager(UserSoundManagerSheetState *sheet) {
    if (m_soundManager != sheet)
        return;
    m_soundManager = nullptr;
    emit soundManagerChanged();
    if (m_deps.setModalSheetOpen)
        m_deps.setModalSheetOpen(false);
    // Uses deleteLater rather than delete because this runs from the sheet's own closeRequested
    // signal.
    sheet->deleteLater();
}

QCoro::Task<std::optional<UserSound>>
ProfileMenuFloatingButtonLayerState::_createSound(QString name, AudioSelectionResult selection) {
    if (!m_deps.userProvider)
        co_return std::nullopt;
    const Context context(this);
    // storage is copied before the await, so the cleanup below does not read members of an object
    // that may have been destroyed.
    platform::CloudStorage *storage = m_deps.storage;
    setBusy(true);
    const auto created = co_await m_deps.userProvider->createUserSound(
        context, selection.audioUrl, selection.duration, selection.fileSizeBytes, name);
    // A clip the server did not take would otherwise stay in storage for good.
    if (!created)
        co_await AudioSelector::deleteUploadedAudio(storage, selection.audioUrl);
    // The uploaded clip is removed on failure even when unmounted, but busy is cleared and changed
    // emitted only while mounted.
    if (isMounted(context)) {
        if (created)
            emit changed();
        setBusy(false);
    }
    co_return created;
}

QCoro::Task<std::optional<UserSound>> ProfileMenuFloatingButtonLayerState::_renameSound(UserSound sound,
                                                                                        QString name) {
    // Renaming needs the sound's id; without one the task yields nullopt before any request.
    if (!m_deps.userProvider || !sound.id)
        co_return std::nullopt;
    const Context context(this);
    const auto renamed = co_await m_deps.userProvider->renameUserSound(context, name, *sound.id);
    if (renamed && isMounted(context))
        emit changed();
    co_return renamed;
}

QCoro::Task<bool> ProfileMenuFloatingButtonLayerState::_deleteSound(UserSound sound) {
    if (!m_deps.userProvider || !sound.id)
        co_return false;
    const Context context(this);
    platform::CloudStorage *storage = m_deps.storage;
    const bool deleted = co_await m_deps.userProvider->deleteUserSound(context, *sound.id);
    // The stored audio is deleted only after the server confirms the deletion. It still runs if
    // the state has unmounted, since storage is a local.
    if (deleted) {
        co_await AudioSelector::deleteUploadedAudio(storage, sound.audioUrl);
        if (isMounted(context))
            emit changed();
    }
    co_return deleted;
}

QCoro::Task<bool> ProfileMenuFloatingButtonLayerState::_setIntroSound(std::optional<QString> audioUrl) {
    if (!m_deps.userProvider)
        co_return false;
    const Context context(this);
    // The URL is passed on unchanged, including nullopt. changed is emitted only on success while
    // mounted.
    const bool ok = co_await m_deps.userProvider->changeIntroSoundUrl(context, std::move(audioUrl));
    if (ok && isMounted(context))
        emit changed();
    co_return ok;
}

QCoro::Task<bool> ProfileMenuFloatingButtonLayerState::_setOutroSound(std::optional<QString> audioUrl) {
    if (!m_deps.userProvider)
        co_return false;
    const Context context(this);
    // Mirrors _setIntroSound for the outro URL.
    const bool ok = co_await m_deps.userProvider->changeOutroSoundUrl(context, std::move(audioUrl));
    if (ok && isMounted(context))
        emit changed();
    co_return ok;
}

} // namespace zelvora
