/*
 * Builds the providers of one UI tree lazily: each getter creates its provider on first call,
 * parented to the tree so it is deleted with it, and returns the same instance afterwards. Any
 * provider that takes the restart provider gets it through phoenixProvider(), so asking for such a
 * provider creates that one first. Process-wide objects come from AppServices, and all UI services
 * come from the one QmlUiServices made in the constructor.
 */
#include "apptree.h"

namespace zelvora {

AppTree::AppTree(AppServices *services, int generation, QObject *parent)
    : QObject(parent), m_services(services), m_generation(generation), m_ui(new QmlUiServices(this)) {}

AppTree::~AppTree() = default;

PhoenixProvider *AppTree::phoenixProvider() {
    if (!m_phoenix)
        m_phoenix = new PhoenixProvider(this);
    return m_phoenix;
}

UserProvider *AppTree::userProvider() {
    if (!m_userProvider)
        m_userProvider = new UserProvider(m_services->client(), phoenixProvider(), m_ui, m_services->firebaseAuth(),
                                          m_services->preferences(), m_services->serverAuthKeyProvider(), this);
    return m_userProvider;
}

GroupProvider *AppTree::groupProvider() {
    if (!m_groupProvider)
        m_groupProvider = new GroupProvider(m_services->client(), phoenixProvider(), uiServices(), this);
    return m_groupProvider;
}

VersionControlProvider *AppTree::versionControlProvider() {
    if (!m_versionControlProvider)
        m_versionControlProvider =
            new VersionControlProvider(m_services->client(), uiServices(), m_ui, QUrl(m_services->settings().webOrigin),
                                       m_services->settings().installerPublisher, {}, this);
    return m_versionControlProvider;
}

UiServices AppTree::uiServices() {
    // The first three slots are the same QmlUiServices object; the opener is null when there are
    // no services.
    return UiServices{m_ui, m_ui, m_ui, m_services ? m_services->opener() : nullptr};
}

} // namespace zelvora
