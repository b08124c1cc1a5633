/*
 * Asks for several text values with one platform prompt per field, in field order. Each answer is
 * stored under its field's key. Cancelling any prompt abandons the whole set.
 */
#include "platform_text_prompt.h"

namespace zelvora {

QString PlatformTextPrompt::_normalizeValue(const QString &value, std::optional<int> maxLength) {
    // A missing or negative limit keeps the text whole. Otherwise the text is cut to the limit, so
    // "abcdef" with 4 gives "abcd".
    if (!maxLength || *maxLength < 0 || value.size() <= *maxLength)
        return value;
    return value.left(*maxLength);
}

QCoro::Task<std::optional<QMap<QString, QString>>> PlatformTextPrompt::show(Dialogs *dialogs, QString confirmLabel,
                                                                            QList<PlatformTextPromptField> fields,
                                                                            QString title, QString message) {
    QMap<QString, QString> values;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const PlatformTextPromptField &field = fields.at(i);
        Dialogs::PromptOptions options;
        options.title = title;
        // The message belongs above the first field only.
        options.message = i == 0 ? message : QString();
        options.initialText = field.initialValue.value_or(QString());
        options.placeholder = field.placeholder;
        // A field without a limit passes 0 to the dialog. The answer is then kept whole, because
        // _normalizeValue cuts only when a limit was given.
        options.maxLength = field.maxLength.value_or(0);
        options.okLabel = confirmLabel;
        const std::optional<QString> entered = co_await dialogs->prompt(std::move(options));
        // One cancelled prompt discards the values already entered for earlier fields.
        if (!entered)
            co_return std::nullopt;
        values.insert(field.key, _normalizeValue(*entered, field.maxLength));
    }
    co_return values;
}

} // namespace zelvora
