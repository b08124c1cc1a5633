/*
 * Stateless helpers that turn inspector values into short texts and badge models for the sheets.
 * Game names come from GameCoverCatalog. Mute options arrive from the view as variants, are
 * converted back, and are put in order by GroupInspectorMuteUserOption::sheetOrder.
 */
#include "inspector/sheets/inspectorsheetformat.h"

#include "inspector/sheets/gamecovercatalog.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace zelvora {

namespace {

/// The parts of `text` between runs of white space.
QStringList words(const QString &text) {
    QStringList parts;
    QString current;
    // QChar::isSpace also covers tabs and newlines, so any run of white space splits the text and
    // none ends up inside a word.
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!current.isEmpty())
                parts.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        parts.append(current);
    return parts;
}

/// The first user-perceived character (grapheme cluster) of a non-empty text.
QString firstGrapheme(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The first boundary after the start ends the first cluster, so a letter with a combining mark
    // stays whole. A non-positive result falls back to the whole text.
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : text.size());
}

} // namespace

QString InspectorSheetFormat::initialsForLabel(const QString &label) {
    const QStringList parts = words(label.trimmed());
    // A blank or all-space label gives "?".
    if (parts.isEmpty())
        return QStringLiteral("?");
    QString initials = firstGrapheme(parts.first());
    // Only the first and last words count, so "blue north river" → "BR". A single word gives one
    // initial.
    if (parts.size() > 1)
        initials += firstGrapheme(parts.last());
    return initials.toUpper();
}

GroupInspectorAgendaSummaryModel InspectorSheetFormat::agendaSummary(const QString &agenda,
                                                                     const QString &gameCoverAsset) {
    GroupInspectorAgendaSummaryModel summary;
    // A whitespace-only agenda counts as empty. A real agenda is shown untrimmed.
    summary.isPlaceholder = agenda.trimmed().isEmpty();
    summary.text = summary.isPlaceholder ? QStringLiteral("No agenda") : agenda;
    summary.gameLabel = gameLabel(gameCoverAsset);
    return summary;
}

QString InspectorSheetFormat::gameLabel(const QString &gameCoverAsset) {
    return GameCoverCatalog::nameForAsset(gameCoverAsset).value_or(QString());
}

GroupInspectorAttendanceBadgeModel InspectorSheetFormat::presenceBadge(bool isIrl, bool hasArrived,
                                                                       bool isOnVoice) {
    // On an IRL hop presence means having arrived; otherwise it means being on voice.
    const bool present = isIrl ? hasArrived : isOnVoice;
    const QString text = isIrl ? (hasArrived ? QStringLiteral("ARRIVED") : QStringLiteral("EN ROUTE"))
                               : (isOnVoice ? QStringLiteral("ON") : QStringLiteral("OFF"));
    return {text, present ? InspectorBadgeTone::green : InspectorBadgeTone::grey};
}

GroupInspectorAttendanceBadgeModel InspectorSheetFormat::complianceBadge(const QString &status) {
    // Any status not matched below, an empty one included, stays amber.
    InspectorBadgeTone tone = InspectorBadgeTone::amber;
    if (status == QLatin1String("ON TIME"))
        tone = InspectorBadgeTone::green;
    else if (status == QLatin1String("PENDING"))
        tone = InspectorBadgeTone::white;
    else if (status == QLatin1String("LATE") || status == QLatin1String("NO SHOW"))
        tone = InspectorBadgeTone::red;
    return {status, tone};
}

std::optional<QString> InspectorSheetFormat::coverPickerChoice(const std::optional<QString> &tileAsset,
                                                               const std::optional<QString> &selectedAsset) {
    // Tapping the selected tile again clears the choice, and any other tile becomes the new
    // choice. Two absent values also compare equal.
    if (tileAsset == selectedAsset)
        return std::nullopt;
    return tileAsset;
}

QString InspectorSheetFormat::coverPickerChoiceText(const QString &tileAsset, const QString &selectedAsset) {
    const auto asOptional = [](const QString &text) {
        // An empty text means no cover on both sides, so a clearing tap returns an empty string.
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    };
    return coverPickerChoice(asOptional(tileAsset), asOptional(selectedAsset)).value_or(QString());
}

QVariantList InspectorSheetFormat::muteSheetOrder(const QVariantList &options) {
    QList<GroupInspectorMuteUserOption> list;
    for (const QVariant &value : options) {
        // Variants that are not mute options are dropped before ordering.
        if (value.canConvert<GroupInspectorMuteUserOption>())
            list.append(value.value<GroupInspectorMuteUserOption>());
    }
    QVariantList ordered;
    for (const GroupInspectorMuteUserOption &option : GroupInspectorMuteUserOption::sheetOrder(list))
        ordered.append(QVariant::fromValue(option));
    return ordered;
}

} // namespace zelvora
