#pragma once
// The real application in a real window, driven as a person drives it: the same AppHost, QML
// module, providers and dialog service as the app's main, pointed at a zelvora-server, and only
// synthesised mouse and key events on items found by their objectName. Waits are on what the
// window shows, never on sleeps.

#include "core/apphost.h"
#include "core/appservices.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

namespace zelvora {
class GroupInspectorScreenState;
}

namespace zelvora::platform {
class MemoryAppLinks;
class SecureKeyStore;
class PreferencesStore;
} // namespace zelvora::platform

namespace zelvora::test {

/// The stores that outlive one run of the app (in memory unless given), and what opens
/// addresses in a browser (nothing opens unless given).
struct UiStores {
    std::unique_ptr<platform::SecureKeyStore> secure;
    std::unique_ptr<platform::PreferencesStore> preferences;
    std::unique_ptr<ExternalOpener> opener;
};

class UiApp {
public:
    /// Builds the process-wide objects as main does (settings pointed at `origin`), the host
    /// with its first tree, and the window from the QML module; the start-up begins at once.
    /// From here on, a warning from the app's QML fails the running test.
    explicit UiApp(const QUrl &origin, UiStores stores = {});
    ~UiApp();

    QQuickWindow *window() const { return m_window; }
    AppHost *host() { return m_host.get(); }
    AppTree *tree() const { return m_host->tree(); }
    AppServices *services() const { return m_services.get(); }
    platform::MemoryAppLinks *links() const { return m_links; }

    /// The visible item of that objectName (in pages, popups and the overlay), or none.
    QQuickItem *item(const QString &objectName) const;
    /// The visible item of that objectName once it shows (up to `timeoutMs`), or none.
    QQuickItem *waitForItem(const QString &objectName, int timeoutMs = 15000) const;
    /// Whether a visible text item in the window reads exactly `text`.
    bool showsText(const QString &text) const;
    /// Waits until `objectName` is no longer visible.
    bool waitUntilGone(const QString &objectName, int timeoutMs = 15000) const;

    /// A left click at the item's centre; false when it is not shown.
    bool click(const QString &objectName, int timeoutMs = 15000);
    /// Makes the window the active one (where keys go), as a click on it would.
    void activate();
    /// Scrolls the nearest scrolling ancestor of `item` until the item is in view.
    void scrollIntoView(QQuickItem *item);
    /// Waits until the window has drawn a frame (layouts and bindings settled).
    bool waitForFrame();
    void type(const QString &text);
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    /// The groups screen is up and settled (the splash gone).
    bool waitForGroupsScreen(int timeoutMs = 30000);
    /// The dialog on screen shows that title (and its opening transition has finished).
    bool waitForDialog(const QString &title, int timeoutMs = 15000);

private:
    std::unique_ptr<AppServices> m_services;
    platform::MemoryAppLinks *m_links = nullptr;
    std::unique_ptr<AppHost> m_host;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

/// The realtime refresh reaches another window within this time.
constexpr int kRefreshMs = 5000;

/// The text an item shows; empty for none.
QString textOf(QQuickItem *item);
/// A property of the shown item of that objectName; invalid when it is not shown.
QVariant propertyOf(UiApp &app, const char *objectName, const char *property);
/// Dismisses the alert with that title with its first button.
bool acknowledge(UiApp &app, const QString &title);
/// With ZELVORA_UI_SCREENSHOTS=<folder>, saves what the window shows as <folder>/<name>.png once
/// entrance animations (or map tiles) have had `settleMs` to settle; the README's pictures are
/// made this way under Xvfb.
void snapshot(UiApp &app, const QString &name, int settleMs = 700);

/// The state object a screen or section keeps as a direct child of one of the items around the
/// item of that objectName, once that item shows.
template <class State> State *stateAround(UiApp &app, const QString &objectName) {
    for (QQuickItem *at = app.waitForItem(objectName); at; at = at->parentItem())
        if (auto *state = at->template findChild<State *>(QString(), Qt::FindDirectChildrenOnly))
            return state;
    return nullptr;
}

/// The group page's state in the window, once the page shows.
GroupInspectorScreenState *inspectorOf(UiApp &app);
/// The group page's stage title once it reads `name`.
bool showsStage(UiApp &app, const QString &name, int timeoutMs = kRefreshMs);

} // namespace zelvora::test
