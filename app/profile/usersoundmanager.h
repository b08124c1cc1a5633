#pragma once
// The sound manager sheet: the person's voice-cue sounds with their intro and outro roles, the
// upload of a new clip and its name, renames and deletes. Every server operation comes in as a
// callback from whoever opened the sheet; the sheet keeps its own copy of the sounds.

#include "core/uiservices.h"
#include "media/audioselector.h"
#include "records.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zelvora {

/// The server operations the sheet runs, supplied by its opener.
struct UserSoundManagerCallbacks {
    std::function<void(bool)> onBusyChanged;
    std::function<QCoro::Task<std::optional<UserSound>>(QString, AudioSelectionResult)> onCreate;
    std::function<QCoro::Task<std::optional<UserSound>>(UserSound, QString)> onRename;
    std::function<QCoro::Task<bool>(UserSound)> onDelete;
    std::function<QCoro::Task<bool>(std::optional<QString>)> onSetIntro;
    std::function<QCoro::Task<bool>(std::optional<QString>)> onSetOutro;
};

class UserSoundManagerSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the profile menu")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    /// One entry per sound: {id, title, duration, audioUrl, isIntro, isOutro, isRenaming}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool hasPending READ hasPending NOTIFY changed)
    Q_PROPERTY(QString pendingName READ pendingName WRITE setPendingName NOTIFY pendingNameChanged)
    Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged)
    Q_PROPERTY(QString renameTitle READ renameTitle NOTIFY changed)
    Q_PROPERTY(QString uploadLabel READ uploadLabel NOTIFY changed)
    Q_PROPERTY(bool uploadEnabled READ uploadEnabled NOTIFY changed)
    /// Fraction of the running upload sent, from 0 to 1; -1 when no upload runs.
    Q_PROPERTY(qreal uploadProgress READ uploadProgress NOTIFY uploadProgressChanged)
    /// The sound whose preview plays, -1 for none.
    Q_PROPERTY(double previewSoundId READ previewSoundId NOTIFY previewChanged)
    Q_PROPERTY(QString previewUrl READ previewUrl NOTIFY previewChanged)
public:
    UserSoundManagerSheetState(QList<UserSound> sounds, std::optional<QString> introSoundUrl,
                               std::optional<QString> outroSoundUrl, UserSoundManagerCallbacks callbacks,
                               Dialogs *dialogs, AudioSelectorServices selector, QObject *parent = nullptr);
    ~UserSoundManagerSheetState() override;

    QString title() const { return QStringLiteral("Sounds"); }
    QString subtitle() const;
    QVariantList rows() const;
    bool isBusy() const { return m_isBusy; }
    bool hasPending() const { return m_pendingSelection.has_value(); }
    QString pendingName() const { return m_pendingName.value_or(QString()); }
    void setPendingName(const QString &name);
    QString renameText() const { return m_renameText.value_or(QString()); }
    void setRenameText(const QString &text);
    QString renameTitle() const;
    QString uploadLabel() const;
    bool uploadEnabled() const;
    qreal uploadProgress() const { return m_uploadProgress; }
    qint64 previewSoundId() const { return m_previewSoundId; }
    QString previewUrl() const;

    const QList<UserSound> &sounds() const { return m_sounds; }
    std::optional<QString> introSoundUrl() const { return m_introSoundUrl; }
    std::optional<QString> outroSoundUrl() const { return m_outroSoundUrl; }
    std::optional<qint64> renamingSoundId() const { return m_renamingSoundId; }

    Q_INVOKABLE void startUpload() { _startUpload(); }
    Q_INVOKABLE void savePendingSound() { _savePendingSound(); }
    Q_INVOKABLE void cancelPendingSound();
    Q_INVOKABLE void beginRename(qint64 soundId);
    Q_INVOKABLE void saveRename();
    Q_INVOKABLE void cancelRename();
    Q_INVOKABLE void deleteSound(qint64 soundId);
    Q_INVOKABLE void toggleIntro(qint64 soundId);
    Q_INVOKABLE void toggleOutro(qint64 soundId);
    /// Plays the sound's clip, or stops it when it is the one playing.
    Q_INVOKABLE void togglePreview(qint64 soundId);
    /// The preview finished or failed.
    Q_INVOKABLE void previewStopped();
    /// "Done" or a dismissal: the opener closes the sheet.
    Q_INVOKABLE void close();

signals:
    void changed();
    void rowsChanged();
    void pendingNameChanged();
    void renameTextChanged();
    void uploadProgressChanged();
    void previewChanged();
    /// The sheet asks to be closed.
    void closeRequested();

private:
    QCoro::Task<> _startUpload();
    void _clearPendingSelection();
    QCoro::Task<> _savePendingSound();
    void _beginRename(const UserSound &sound);
    QCoro::Task<> _saveRename(UserSound sound);
    void _upsertSound(const UserSound &sound);
    QCoro::Task<> _deleteSound(UserSound sound);
    QCoro::Task<> _toggleIntro(UserSound sound);
    QCoro::Task<> _toggleOutro(UserSound sound);
    /// Sets the sound as the intro (or outro), or clears that role when it holds it already.
    QCoro::Task<> _toggleRole(UserSound sound, bool intro);

    bool _isIntroSound(const UserSound &sound) const;
    bool _isOutroSound(const UserSound &sound) const;
    std::optional<UserSound> soundById(qint64 id) const;
    void setBusy(bool busy);
    QCoro::Task<> alert(QString message, QString title);

    QList<UserSound> m_sounds;
    std::optional<QString> m_introSoundUrl;
    std::optional<QString> m_outroSoundUrl;
    UserSoundManagerCallbacks m_callbacks;
    Dialogs *m_dialogs;
    AudioSelectorServices m_selector;
    std::optional<AudioSelectionResult> m_pendingSelection;
    std::optional<QString> m_pendingName;
    std::optional<QString> m_renameText;
    std::optional<qint64> m_renamingSoundId;
    bool m_isBusy = false;
    qreal m_uploadProgress = -1;
    qint64 m_previewSoundId = -1;
    bool m_closed = false;
};

} // namespace zelvora
