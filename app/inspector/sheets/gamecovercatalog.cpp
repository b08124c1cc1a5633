/*
 * Looks up the cover for a stored asset path in a fixed, in-memory catalog. options() builds the
 * list once, and each lookup scans it in order, comparing the exact path. The narrower lookups are
 * built on optionForAsset.
 */
#include "inspector/sheets/gamecovercatalog.h"

namespace zelvora {

const QList<GameCoverOption> &GameCoverCatalog::options() {
    // Function-local static: it is built on the first call, and the returned reference stays valid
    // for the rest of the program. Entries keep this order for every caller.
    static const QList<GameCoverOption> catalog{
        {QStringLiteral("assets/gamecovers/fortnite.jpg"), QStringLiteral("Fortnite")},
        {QStringLiteral("assets/gamecovers/overwatch.jpg"), QStringLiteral("Overwatch")},
        {QStringLiteral("assets/gamecovers/readyornot.jpg"), QStringLiteral("Ready or Not")},
        {QStringLiteral("assets/gamecovers/buckshotroulette.jpg"), QStringLiteral("Buckshot Roulette")},
        {QStringLiteral("assets/gamecovers/satisfactory.jpg"), QStringLiteral("Satisfactory")},
        {QStringLiteral("assets/gamecovers/seaofthieves.jpg"), QStringLiteral("Sea of Thieves")},
        {QStringLiteral("assets/gamecovers/siege.jpg"), QStringLiteral("Siege")},
    };
    return catalog;
}

std::optional<GameCoverOption> GameCoverCatalog::optionForAsset(const std::optional<QString> &assetPath) {
    // An absent or empty path returns nothing before the scan, so an empty string never matches an
    // entry.
    if (!assetPath || assetPath->isEmpty())
        return std::nullopt;
    for (const GameCoverOption &option : options()) {
        if (option.assetPath == *assetPath)
            return option;
    }
    return std::nullopt;
}

std::optional<QString> GameCoverCatalog::nameForAsset(const std::optional<QString> &assetPath) {
    const auto option = optionForAsset(assetPath);
    return option ? std::optional<QString>(option->name) : std::nullopt;
}

QString GameCoverCatalog::nameForAssetText(const QString &assetPath) {
    // The QString converts to an engaged optional. An empty path is then turned away by
    // optionForAsset, and the result is an empty QString.
    return nameForAsset(assetPath).value_or(QString());
}

} // namespace zelvora
