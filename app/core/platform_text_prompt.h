#pragma once
// Asks the person for one or more lines of text in a modal dialog and returns what was typed.

#include "core/uiservices.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace zelvora {

/// One text field of a prompt.
struct PlatformTextPromptField {
    /// The key under which the entered text is returned.
    QString key;
    QString placeholder;
    /// Text already in the field when the dialog opens (empty when none).
    std::optional<QString> initialValue;
    PlatformTextPromptKeyboardType keyboardType = PlatformTextPromptKeyboardType::text;
    bool obscureText = false;
    /// The most characters the field accepts; none = unlimited.
    std::optional<int> maxLength;
};

/// The text prompt shared by every screen, shown through the tree's dialogs.
class PlatformTextPrompt {
public:
    /// Field key → entered text (untrimmed, cut to the field's maximum length), or nothing when
    /// the person cancelled. Every field is shown in one dialog.
    static QCoro::Task<std::optional<QMap<QString, QString>>> show(Dialogs *dialogs, QString confirmLabel,
                                                                   QList<PlatformTextPromptField> fields,
                                                                   QString title, QString message = {});

private:
    /// `value` cut to `maxLength` characters when a limit is set.
    static QString _normalizeValue(const QString &value, std::optional<int> maxLength);
};

} // namespace zelvora
