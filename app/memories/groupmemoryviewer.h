#pragma once
// The full-screen viewer of one memory: zoom, save into the Pictures folder, delete.

#include "records.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

class QNetworkAccessManager;

namespace zelvora {

class GroupInspectorMemoriesSectionState;

/// The full-screen viewer of one memory.
class GroupMemoryViewerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the memories section")
    Q_PROPERTY(qint64 memoryId READ memoryId CONSTANT)
    Q_PROPERTY(QUrl mediaUrl READ mediaUrl CONSTANT)
    Q_PROPERTY(bool isVideo READ isVideo CONSTANT)
    Q_PROPERTY(QString dateText READ dateText CONSTANT)
    Q_PROPERTY(QString uploaderName READ uploaderName CONSTANT)
    Q_PROPERTY(QString caption READ caption CONSTANT)
    Q_PROPERTY(bool canDelete READ canDelete CONSTANT)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY changed)
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY changed)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY changed)
    /// The picture's zoom: 1 fits the screen, up to kMaxZoom.
    Q_PROPERTY(qreal zoom READ zoom NOTIFY zoomChanged)
public:
    static constexpr qreal kMaxZoom = 5;

    GroupMemoryViewerState(GroupInspectorMemoriesSectionState *section, GroupMemory memory, bool canDelete,
                           QString uploaderName, QString dateText);
    ~GroupMemoryViewerState() override;

    const GroupMemory &memory() const { return m_memory; }
    qint64 memoryId() const { return m_memory.id.value_or(0); }
    QUrl mediaUrl() const { return QUrl(m_memory.mediaUrl); }
    bool isVideo() const { return m_memory.mediaType == GroupMemoryMediaType::video; }
    QString dateText() const { return m_dateText; }
    QString uploaderName() const { return m_uploaderName; }
    QString caption() const { return m_memory.caption.value_or(QString()).trimmed(); }
    bool canDelete() const { return m_canDelete; }
    bool controlsVisible() const { return m_controlsVisible; }
    bool isDeleting() const { return m_isDeleting; }
    bool isDownloading() const { return m_isDownloading; }
    qreal zoom() const { return m_zoom; }

    Q_INVOKABLE void toggleControls();
    /// Multiplies the zoom by `factor`, kept between 1 and kMaxZoom.
    Q_INVOKABLE void zoomBy(qreal factor);
    Q_INVOKABLE void resetZoom();
    /// "Close".
    Q_INVOKABLE void close();
    /// "Save to Photos": into the user's Pictures folder, never over an existing file.
    Q_INVOKABLE void save() { _download(); }
    /// "Delete".
    Q_INVOKABLE void remove() { _delete(); }

signals:
    void changed();
    void zoomChanged();

private:
    QCoro::Task<> _download();
    QCoro::Task<> _delete();

    /// Writes the body of `reply` as it arrives to `file`; false when a write failed.
    QPointer<GroupInspectorMemoriesSectionState> m_section;
    GroupMemory m_memory;
    bool m_canDelete;
    QString m_uploaderName;
    QString m_dateText;
    bool m_controlsVisible = true;
    bool m_isDeleting = false;
    bool m_isDownloading = false;
    qreal m_zoom = 1;
    QNetworkAccessManager *m_network;
};

} // namespace zelvora
