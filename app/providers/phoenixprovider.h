#pragma once
// Restarts the whole UI tree — every shared object and the QML root — at most once per tree.

#include "core/uiservices.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zelvora {

/// Restarts the UI tree from scratch (the name: the tree rises anew from its ashes).
class PhoenixProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application tree")
public:
    using QObject::QObject;

    bool rebirthRequested() const { return m_rebirthRequested; }

    /// Does nothing when `context` is gone or a restart was already requested; otherwise prints
    /// "Phoenix rebirth requested: <reason>" and asks the host to rebuild the tree.
    void rebirth(Context context, const QString &reason);
    Q_INVOKABLE void rebirthFrom(QObject *context, const QString &reason) { rebirth(context, reason); }

signals:
    /// Emitted once; the host discards this tree and builds a new one (queued).
    void rebirthNeeded(const QString &reason);

private:
    bool m_rebirthRequested = false;
};

} // namespace zelvora
