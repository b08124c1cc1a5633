/*
 * Turns the fields into one Dialogs prompt, waits for it, and returns the entered texts keyed by
 * field key, each cut to that field's limit; a cancelled dialog yields nothing.
 */
#include "core/platform_text_prompt.h"

namespace zelvora {

QString PlatformTextPrompt::_normalizeValue(const QString &value, std::optional<int> maxLength) {
    // A missing or negative limit keeps the whole value; with maxLength 5, "abcdefg" becomes
    // "abcde".
    if (!maxLength || *maxLength < 0 || value.size() <= *maxLength)
        return value;
    return value.left(*maxLength);
}

QCoro::Task<std::optional<QMap<QString, QString>>>
PlatformTextPrompt::show(Dialogs *dialogs, QString confirmLabel, QList<PlatformTextPromptField> fields,
                         QString title, QString message) {
    Dialogs::PromptOptions options;
    options.title = std::move(title);
    options.message = std::move(message);
    options.okLabel = std::move(confirmLabel);
    for (const PlatformTextPromptField &field : fields) {
        Dialogs::PromptField shown;
        shown.placeholder = field.placeholder;
        shown.initialText = field.initialValue.value_or(QString());
        shown.keyboardType = field.keyboardType;
        shown.obscureText = field.obscureText;
        // A missing or negative limit becomes 0, which DialogField::from turns into its
        // 32767-character maximum.
        shown.maxLength = std::max(0, field.maxLength.value_or(0));
        options.fields.append(shown);
    }
    const std::optional<QStringList> entered = co_await dialogs->prompt(std::move(options));
    if (!entered)
        co_return std::nullopt;
    QMap<QString, QString> values;
    for (qsizetype i = 0; i < fields.size(); ++i)
        values.insert(fields.at(i).key, _normalizeValue(entered->value(i), fields.at(i).maxLength));
    co_return values;
}

} // namespace zelvora
