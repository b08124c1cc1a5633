/*
 * Holds the state behind the sound list sheet and turns its QML calls into server operations run
 * through the opener's callbacks. The constructor takes a copy of the sounds and of the intro and
 * outro URLs. After that, this class changes that copy itself only when a callback reports
 * success, then emits rowsChanged or changed. Each async operation refuses to start while m_isBusy
 * is set, sets it while its callback runs, and returns early after an await once
 * isMounted(context) is false. An uploaded but unnamed clip waits in m_pendingSelection until the
 * create callback takes it; otherwise it is deleted from storage on cancel, on a new upload, on
 * close or on destruction.
 */
#include "profile/usersoundmanager.h"

#include "providers/usersoundhelpers.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

namespace zelvora {

namespace {

// A missing or whitespace-only URL becomes nullopt, so a blank intro or outro never matches a
// sound's audioUrl in _isIntroSound or _isOutroSound.
std::optional<QString> nonBlank(const std::optional<QString> &text) {
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

UserSoundManagerSheetState::UserSoundManagerSheetState(QList<UserSound> sounds,
                                                       std::optional<QString> introSoundUrl,
                                                       std::optional<QString> outroSoundUrl,
                                                       UserSoundManagerCallbacks callbacks, Dialogs *dialogs,
                                                       AudioSelectorServices selector, QObject *parent)
    : QObject(parent)
    , m_sounds(std::move(sounds))
    , m_introSoundUrl(nonBlank(introSoundUrl))
    , m_outroSoundUrl(nonBlank(outroSoundUrl))
    , m_callbacks(std::move(callbacks))
    , m_dialogs(dialogs)
    , m_selector(std::move(selector)) {}

UserSoundManagerSheetState::~UserSoundManagerSheetState() {
    // A clip that never got a server record must not stay in storage.
    if (!m_closed)
        _clearPendingSelection();
}

// Counts only sounds without deletedAt, so 4 sounds with one deleted read as "3/" followed by
// kMaxSounds and " custom sounds".
QString UserSoundManagerSheetState::subtitle() const {
    const auto live =
        std::count_if(m_sounds.cbegin(), m_sounds.cend(), [](const UserSound &s) { return !s.deletedAt; });
    return QString::number(live) + u'/' + QString::number(UserSoundHelpers::kMaxSounds) +
           QStringLiteral(" custom sounds");
}

bool UserSoundManagerSheetState::_isIntroSound(const UserSound &sound) const {
    return m_introSoundUrl && *m_introSoundUrl == sound.audioUrl;
}

bool UserSoundManagerSheetState::_isOutroSound(const UserSound &sound) const {
    return m_outroSoundUrl && *m_outroSoundUrl == sound.audioUrl;
}

// Builds one QVariantMap per sound in m_sounds order, which is the shape QML reads from the rows
// property.
QVariantList UserSoundManagerSheetState::rows() const {
    QVariantList rows;
    for (const UserSound &sound : m_sounds) {
        QVariantMap row;
        // A sound without a server id shows as -1, which soundById never finds, so actions on that
        // row do nothing.
        row.insert(QStringLiteral("id"), sound.id.value_or(-1));
        row.insert(QStringLiteral("title"), UserSoundHelpers::displayName(sound));
        row.insert(QStringLiteral("duration"), UserSoundHelpers::formatDuration(sound.duration));
        row.insert(QStringLiteral("audioUrl"), sound.audioUrl);
        row.insert(QStringLiteral("isIntro"), _isIntroSound(sound));
        row.insert(QStringLiteral("isOutro"), _isOutroSound(sound));
        // Only a sound with an id can be marked; without the id check, two sounds with no id would
        // match an unset m_renamingSoundId.
        row.insert(QStringLiteral("isRenaming"), sound.id && m_renamingSoundId == sound.id);
        rows.append(row);
    }
    return rows;
}

// Writes are ignored while no clip is pending, because m_pendingName is only set by a finished
// upload; equal text emits nothing.
void UserSoundManagerSheetState::setPendingName(const QString &name) {
    if (!m_pendingName || *m_pendingName == name)
        return;
    m_pendingName = name;
    emit pendingNameChanged();
}

// Writes are ignored unless a rename is open, because m_renameText only has a value between
// _beginRename and its cancel or save.
void UserSoundManagerSheetState::setRenameText(const QString &text) {
    if (!m_renameText || *m_renameText == text)
        return;
    m_renameText = text;
    emit renameTextChanged();
}

// Empty while no rename is open, and also when the renamed sound has since left m_sounds.
QString UserSoundManagerSheetState::renameTitle() const {
    if (!m_renamingSoundId)
        return {};
    const auto sound = soundById(*m_renamingSoundId);
    return sound ? QStringLiteral("Rename ") + UserSoundHelpers::displayName(*sound) : QString();
}

// The label ignores m_isBusy and follows only the sound limit; uploadEnabled below adds the busy
// check.
QString UserSoundManagerSheetState::uploadLabel() const {
    return UserSoundHelpers::canUpload(m_sounds) ? QStringLiteral("Upload") : QStringLiteral("Limit Reached");
}

bool UserSoundManagerSheetState::uploadEnabled() const {
    return !m_isBusy && UserSoundHelpers::canUpload(m_sounds);
}

// Empty when no preview plays (-1) or when the previewed id is no longer in the list.
QString UserSoundManagerSheetState::previewUrl() const {
    const auto sound = soundById(m_previewSoundId);
    return sound ? sound->audioUrl : QString();
}

// Returns a copy of the first sound with that id; sounds without an id never match.
std::optional<UserSound> UserSoundManagerSheetState::soundById(qint64 id) const {
    for (const UserSound &sound : m_sounds) {
        if (sound.id && *sound.id == id)
            return sound;
    }
    return std::nullopt;
}

// Emits changed only on a real change, so repeated setBusy(false) calls after an operation are
// silent.
void UserSoundManagerSheetState::setBusy(bool busy) {
    if (busy == m_isBusy)
        return;
    m_isBusy = busy;
    emit changed();
}

// Shows nothing when there is no Dialogs object or the sheet is closed, so no message appears over
// a sheet that is gone.
QCoro::Task<> UserSoundManagerSheetState::alert(QString message, QString title) {
    if (m_dialogs && !m_closed)
        co_await m_dialogs->showMessage(std::move(title), std::move(message));
}

// Picks and uploads a clip through AudioSelector and makes it the pending sound awaiting a name;
// it ends early when busy or when canUpload refuses.
QCoro::Task<> UserSoundManagerSheetState::_startUpload() {
    if (m_isBusy || !UserSoundHelpers::canUpload(m_sounds))
        co_return;
    // Anything this coroutine needs after the await is copied here, because `this` may be
    // destroyed while the file dialog is open; self turns null when that happens.
    const QPointer<UserSoundManagerSheetState> self(this);
    const auto onBusyChanged = m_callbacks.onBusyChanged;
    platform::CloudStorage *storage = m_selector.storage;
    AudioSelectorServices services = m_selector;
    // Progress reaches the sheet only through self, so a report arriving after destruction is
    // dropped; total <= 0 is ignored to avoid dividing by zero.
    services.onUploadProgress = [self](qint64 sent, qint64 total) {
        if (!self || total <= 0)
            return;
        // For example, 512 of 2048 bytes gives 0.25; the clamp keeps an over-report such as 2100
        // of 2048 at 1.0.
        self->m_uploadProgress = std::clamp(double(sent) / double(total), 0.0, 1.0);
        emit self->uploadProgressChanged();
    };
    std::function<void()> started = [onBusyChanged] {
        if (onBusyChanged)
            onBusyChanged(true);
    };
    // Busy from the pick on: a second Upload while the file dialog is open does nothing.
    setBusy(true);
    // `started` passes the busy state to the opener through onBusyChanged(true); that callback is
    // always reset to false once the selection returns, whatever its result.
    const auto result = co_await AudioSelector::selectAudioFromDevice(services, started);
    if (onBusyChanged)
        onBusyChanged(false);
    if (!self) {
        // Nobody can name the clip any more: it never gets a server record.
        if (result)
            co_await AudioSelector::deleteUploadedAudio(storage, result->audioUrl);
        co_return;
    }
    // -1 tells QML that no upload runs, whether the pick succeeded, failed or was cancelled.
    m_uploadProgress = -1;
    emit uploadProgressChanged();
    if (result) {
        // A clip that was still pending is deleted from storage before the new one replaces it,
        // and any open rename is dropped so only one text field is active.
        _clearPendingSelection();
        m_pendingName = UserSoundHelpers::defaultNameFromFileName(result->fileName);
        m_pendingSelection = *result;
        m_renamingSoundId.reset();
        m_renameText.reset();
        emit pendingNameChanged();
        emit renameTextChanged();
        emit rowsChanged();
    }
    setBusy(false);
    emit changed();
}

// Used by cancel, close, the destructor and a new upload; it is harmless when nothing is pending,
// apart from the signals it emits.
void UserSoundManagerSheetState::_clearPendingSelection() {
    // The selection is moved out first so the fields are already empty when its stored file is
    // deleted.
    const auto pending = std::move(m_pendingSelection);
    m_pendingSelection.reset();
    m_pendingName.reset();
    if (pending)
        AudioSelector::deleteUploadedAudio(m_selector.storage, pending->audioUrl);
    emit pendingNameChanged();
    emit changed();
}

void UserSoundManagerSheetState::cancelPendingSound() {
    if (m_isBusy)
        return;
    _clearPendingSelection();
}

// Sends the trimmed pending name and the uploaded clip to onCreate; an empty name only shows an
// alert and keeps the clip pending.
QCoro::Task<> UserSoundManagerSheetState::_savePendingSound() {
    const QString name = pendingName().trimmed();
    if (m_isBusy || !m_pendingSelection)
        co_return;
    const Context context(this);
    if (name.isEmpty()) {
        co_await alert(QStringLiteral("Sound name is required."), QStringLiteral("Name Required"));
        co_return;
    }
    setBusy(true);
    // From here on the clip belongs to the create call, which removes it when refused.
    const AudioSelectionResult selection = *m_pendingSelection;
    m_pendingSelection.reset();
    const auto onCreate = m_callbacks.onCreate;
    std::optional<UserSound> created;
    if (onCreate)
        created = co_await onCreate(name, selection);
    // Past this point the clip no longer belongs to the sheet, so the pending name is cleared
    // whether the create call succeeded or failed.
    if (!isMounted(context))
        co_return;
    m_pendingName.reset();
    emit pendingNameChanged();
    emit changed();
    if (created) {
        _upsertSound(*created);
        co_await alert(UserSoundHelpers::displayName(*created) + QStringLiteral(" saved."),
                       QStringLiteral("Success"));
    } else {
        co_await alert(QStringLiteral("Sound could not be saved."), QStringLiteral("Save Failed"));
    }
    // Busy is cleared only after the alert is dismissed, so no other operation can start while the
    // result message is showing.
    if (isMounted(context))
        setBusy(false);
}

// Ignored while busy, and for ids that are not in the list.
void UserSoundManagerSheetState::beginRename(qint64 soundId) {
    if (m_isBusy)
        return;
    if (const auto sound = soundById(soundId))
        _beginRename(*sound);
}

void UserSoundManagerSheetState::_beginRename(const UserSound &sound) {
    m_renameText.reset();
    m_renamingSoundId = sound.id;
    m_renameText = UserSoundHelpers::displayName(sound);
    emit renameTextChanged();
    emit rowsChanged();
    emit changed();
}

// No busy check here; _saveRename checks it.
void UserSoundManagerSheetState::saveRename() {
    if (!m_renamingSoundId)
        return;
    if (const auto sound = soundById(*m_renamingSoundId))
        _saveRename(*sound);
}

void UserSoundManagerSheetState::cancelRename() {
    if (m_isBusy)
        return;
    m_renameText.reset();
    m_renamingSoundId.reset();
    emit renameTextChanged();
    emit rowsChanged();
    emit changed();
}

// Renames through onRename with the trimmed rename text; an empty name only shows an alert and
// leaves the rename open.
QCoro::Task<> UserSoundManagerSheetState::_saveRename(UserSound sound) {
    const QString name = renameText().trimmed();
    if (m_isBusy || !sound.id)
        co_return;
    const Context context(this);
    if (name.isEmpty()) {
        co_await alert(QStringLiteral("Sound name is required."), QStringLiteral("Name Required"));
        co_return;
    }
    setBusy(true);
    const auto onRename = m_callbacks.onRename;
    std::optional<UserSound> renamed;
    if (onRename)
        renamed = co_await onRename(sound, name);
    if (!isMounted(context))
        co_return;
    // On failure the rename field stays open with its text, so the person can retry or cancel; no
    // failure alert is shown.
    if (renamed) {
        m_renameText.reset();
        m_renamingSoundId.reset();
        emit renameTextChanged();
        _upsertSound(*renamed);
        emit changed();
        co_await alert(UserSoundHelpers::displayName(*renamed) + QStringLiteral(" saved."),
                       QStringLiteral("Success"));
    }
    if (isMounted(context))
        setBusy(false);
}

// Works on a copy and swaps it in, replacing the entry with the same id or appending a new one.
void UserSoundManagerSheetState::_upsertSound(const UserSound &sound) {
    QList<UserSound> sounds = m_sounds;
    const auto same = std::find_if(sounds.begin(), sounds.end(),
                                   [&sound](const UserSound &s) { return s.id && s.id == sound.id; });
    if (same != sounds.end())
        *same = sound;
    else
        sounds.append(sound);
    // Sorting by dateCreated places a newly created sound by date; stable_sort keeps the existing
    // order of sounds with equal dates.
    std::stable_sort(sounds.begin(), sounds.end(),
                     [](const UserSound &a, const UserSound &b) { return a.dateCreated < b.dateCreated; });
    m_sounds = std::move(sounds);
    emit rowsChanged();
    emit changed();
}

void UserSoundManagerSheetState::deleteSound(qint64 soundId) {
    if (const auto sound = soundById(soundId))
        _deleteSound(*sound);
}

// Asks for confirmation, deletes through onDelete, then releases any intro or outro role the sound
// held.
QCoro::Task<> UserSoundManagerSheetState::_deleteSound(UserSound sound) {
    if (m_isBusy || !sound.id || !m_dialogs)
        co_return;
    const Context context(this);
    const QString name = UserSoundHelpers::displayName(sound);
    QStringList buttons;
    buttons << QStringLiteral("Cancel") << QStringLiteral("Delete");
    const int answer =
        co_await m_dialogs->choose(QStringLiteral("Delete Sound"),
                                   QStringLiteral("Are you sure you want to delete ") + name + u'?', buttons);
    // Answer 1 is the index of "Delete" in buttons; Cancel, dismissal, a closed sheet or a
    // destroyed object all stop here before anything changes.
    if (!isMounted(context) || m_closed || answer != 1)
        co_return;
    setBusy(true);
    // Roles are read before the await, from the URLs as they were when the delete started.
    const bool wasIntro = _isIntroSound(sound);
    const bool wasOutro = _isOutroSound(sound);
    // The callbacks are copied so the calls after each await use the copy rather than the member.
    const auto callbacks = m_callbacks;
    bool deleted = false;
    if (callbacks.onDelete)
        deleted = co_await callbacks.onDelete(sound);
    if (!isMounted(context))
        co_return;
    if (deleted) {
        // The role is released at the server by passing nullopt, and it is cleared locally
        // whatever that call returns.
        if (wasIntro) {
            if (callbacks.onSetIntro)
                co_await callbacks.onSetIntro(std::nullopt);
            if (!isMounted(context))
                co_return;
            m_introSoundUrl.reset();
        }
        if (wasOutro) {
            if (callbacks.onSetOutro)
                co_await callbacks.onSetOutro(std::nullopt);
            if (!isMounted(context))
                co_return;
            m_outroSoundUrl.reset();
        }
        // Removal is local and by id; the list is not reloaded from the server.
        m_sounds.removeIf([&sound](const UserSound &s) { return s.id == sound.id; });
        // A sound that is playing or being renamed must not stay referenced after it leaves
        // m_sounds.
        if (m_previewSoundId == *sound.id)
            previewStopped();
        if (m_renamingSoundId == sound.id) {
            m_renamingSoundId.reset();
            m_renameText.reset();
        }
        emit rowsChanged();
        emit changed();
        co_await alert(name + QStringLiteral(" deleted."), QStringLiteral("Success"));
    }
    if (isMounted(context))
        setBusy(false);
}

void UserSoundManagerSheetState::toggleIntro(qint64 soundId) {
    if (const auto sound = soundById(soundId))
        _toggleIntro(*sound);
}

void UserSoundManagerSheetState::toggleOutro(qint64 soundId) {
    if (const auto sound = soundById(soundId))
        _toggleOutro(*sound);
}

QCoro::Task<> UserSoundManagerSheetState::_toggleIntro(UserSound sound) {
    co_await _toggleRole(std::move(sound), true);
}

QCoro::Task<> UserSoundManagerSheetState::_toggleOutro(UserSound sound) {
    co_await _toggleRole(std::move(sound), false);
}

// Whether the role is set or cleared depends on the local URLs; m_introSoundUrl or m_outroSoundUrl
// changes only when the callback returns true.
QCoro::Task<> UserSoundManagerSheetState::_toggleRole(UserSound sound, bool intro) {
    if (m_isBusy)
        co_return;
    const Context context(this);
    const bool isCurrent = intro ? _isIntroSound(sound) : _isOutroSound(sound);
    // If the sound already holds the role, nullopt clears it; otherwise its audioUrl sets it,
    // replacing any other sound in that role.
    const std::optional<QString> address = isCurrent ? std::nullopt : std::optional<QString>(sound.audioUrl);
    setBusy(true);
    const auto setRole = intro ? m_callbacks.onSetIntro : m_callbacks.onSetOutro;
    bool ok = false;
    if (setRole)
        ok = co_await setRole(address);
    if (!isMounted(context))
        co_return;
    if (ok) {
        (intro ? m_introSoundUrl : m_outroSoundUrl) = address;
        emit rowsChanged();
        const QString name = UserSoundHelpers::displayName(sound);
        QString message;
        if (intro)
            message = address ? name + QStringLiteral(" set as your intro.")
                              : name + QStringLiteral(" is no longer your intro.");
        else
            message = address ? name + QStringLiteral(" set as your outro.")
                              : name + QStringLiteral(" is no longer your outro.");
        co_await alert(message, QStringLiteral("Success"));
    }
    if (isMounted(context))
        setBusy(false);
}

// Selecting the playing id, or an id not in the list, gives -1 and stops the preview; any other id
// switches the preview to that sound.
void UserSoundManagerSheetState::togglePreview(qint64 soundId) {
    m_previewSoundId = (m_previewSoundId == soundId || !soundById(soundId)) ? -1 : soundId;
    emit previewChanged();
}

// Emits only when a preview was playing, so repeated stop reports from QML are silent.
void UserSoundManagerSheetState::previewStopped() {
    if (m_previewSoundId == -1)
        return;
    m_previewSoundId = -1;
    emit previewChanged();
}

// Runs only once; the second and later calls return at once.
void UserSoundManagerSheetState::close() {
    if (m_closed)
        return;
    _clearPendingSelection();
    // Set after clearing the pending clip, so the destructor does not clear it again and later
    // alerts stay hidden.
    m_closed = true;
    previewStopped();
    // The opener's shield never stays up once the sheet is gone.
    QTimer::singleShot(0, [onBusyChanged = m_callbacks.onBusyChanged] {
        if (onBusyChanged)
            onBusyChanged(false);
    });
    emit closeRequested();
}

} // namespace zelvora
