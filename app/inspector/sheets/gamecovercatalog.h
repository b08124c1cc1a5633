#pragma once
// The games a hop can be about: seven covers that ship with the app, in a fixed order. A hop
// stores the chosen cover's asset path.

#include "inspector/inspectoractionmodels.h"

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelvora {

class GameCoverCatalog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QList<zelvora::GameCoverOption> options READ options CONSTANT)
public:
    using QObject::QObject;

    /// The seven covers in catalog order.
    static const QList<GameCoverOption> &options();
    /// The first entry whose asset path equals `assetPath` exactly; nothing for an absent or empty
    /// path or one that is not in the catalog.
    static std::optional<GameCoverOption> optionForAsset(const std::optional<QString> &assetPath);
    /// That entry's name.
    static std::optional<QString> nameForAsset(const std::optional<QString> &assetPath);

    /// The game's name for a view; empty when the asset is not in the catalog.
    Q_INVOKABLE static QString nameForAssetText(const QString &assetPath);
};

} // namespace zelvora
