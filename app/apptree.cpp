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

UiServices AppTree::uiServices() {
    return UiServices{m_ui, m_ui, m_ui, m_services ? m_services->opener() : nullptr};
}

} // namespace zelvora
