#pragma once
// The UI facilities that providers and screen states use, as interfaces: alerts and prompts,
// the loading overlay, haptics and the browser. The QML shell implements them with real
// dialogs and overlays; tests use scripted fakes.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zelvora {

/// Which on-screen keyboard (and input hints) a text field offers.
enum class PlatformTextPromptKeyboardType { text, emailAddress, number };

/// Platform alert dialogs and text prompts.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    /// An alert with one OK button; completes once OK is pressed.
    virtual QCoro::Task<> showMessage(QString title, QString message) = 0;
    /// An alert with the given buttons; completes with the index of the pressed one, or -1
    /// when the dialog was dismissed without an answer (its window went away).
    virtual QCoro::Task<int> choose(QString title, QString message, QStringList buttons) = 0;
    /// One single-line text field of a prompt.
    struct PromptField {
        QString placeholder;
        QString initialText;
        PlatformTextPromptKeyboardType keyboardType = PlatformTextPromptKeyboardType::text;
        bool obscureText = false;
        int maxLength = 0; ///< 0 = unlimited
    };
    /// A dialog with one or more text fields, a cancel and a confirm action.
    struct PromptOptions {
        QString title;
        QString message;
        QList<PromptField> fields;
        QString okLabel = QStringLiteral("OK");
        QString cancelLabel = QStringLiteral("Cancel");
    };
    /// The fields' texts in order when confirmed; nothing when cancelled or dismissed.
    virtual QCoro::Task<std::optional<QStringList>> prompt(PromptOptions options) = 0;
};

/// The full-screen overlay that blocks pointer input while an operation runs.
class LoadingOverlay {
public:
    virtual ~LoadingOverlay() = default;
    /// Shows one overlay; returns a handle for hide(). Throws when it cannot be shown.
    virtual int show() = 0;
    virtual void hide(int handle) = 0;
};

/// Haptic feedback; a no-op where the device has none.
class HapticFeedback {
public:
    virtual ~HapticFeedback() = default;
    virtual void mediumImpact() = 0;
    virtual void selectionClick() = 0;
};

/// Opens addresses in the system browser or the app registered for them.
class ExternalOpener {
public:
    virtual ~ExternalOpener() = default;
    virtual bool openUrl(const QUrl &url) = 0;
    /// Opens an address given as text: some app links (Discord's "discord://-/…") are not URLs
    /// Qt accepts. False when nothing handles it.
    virtual bool openAddress(const QString &address) { return openUrl(QUrl(address)); }
    /// Whether an application is registered for the address's scheme.
    virtual bool canOpenAddress(const QString &address) { return QUrl(address).isValid(); }
};

/// The UI services of one application window.
struct UiServices {
    Dialogs *dialogs = nullptr;
    LoadingOverlay *overlay = nullptr;
    HapticFeedback *haptics = nullptr;
    ExternalOpener *opener = nullptr;
};

/// A screen position from which alerts are shown; "mounted" while the object lives.
using Context = QPointer<QObject>;

inline bool isMounted(const Context &context) {
    return !context.isNull();
}

} // namespace zelvora
