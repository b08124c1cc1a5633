// Runs the tst_*.qml files beside this file with the Zelvora module linked in. The files reach a
// tree's dialog service as `testUi`, post alerts through `testDialogs` and make the C++ values
// and states the inspector's views take through `testValues`.

#include "clock.h"
#include "core/qmluiservices.h"
#include "inspector/inspectoractionmodels.h"
#include "inspector/sheets/groupinspectordelaystatuseditorsheetstate.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(ZelvoraPlugin)

/// Posts alerts the way providers do and counts the ones answered.
class TestDialogs : public QObject {
    Q_OBJECT
    Q_PROPERTY(int answered MEMBER m_answered NOTIFY answeredChanged)
public:
    explicit TestDialogs(zelvora::QmlUiServices *ui)
        : m_ui(ui) {}
    Q_INVOKABLE void showMessage(const QString &title, const QString &message) {
        run(m_ui, this, title, message);
    }

signals:
    void answeredChanged();

private:
    static QCoro::Task<> run(zelvora::QmlUiServices *ui, QPointer<TestDialogs> self, QString title,
                             QString message) {
        co_await ui->showMessage(title, message);
        if (self) {
            ++self->m_answered;
            emit self->answeredChanged();
        }
    }
    zelvora::QmlUiServices *m_ui;
    int m_answered = 0;
};

/// Builds the values the inspector hands its views.
class TestValues : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE QVariant muteOption(const QString &title, bool isMuted, qint64 groupUserId) const {
        zelvora::GroupInspectorMuteUserOption option;
        option.title = title;
        option.subtitle = isMuted ? QStringLiteral("Muted in voice") : QStringLiteral("In voice");
        option.avatarSeed = title;
        option.isMuted = isMuted;
        option.selection = {groupUserId, !isMuted, title};
        return QVariant::fromValue(option);
    }

    /// A delay editor for a hop `minutesAhead` from now, on the system clock, with one copy option.
    Q_INVOKABLE zelvora::GroupInspectorDelayStatusEditorSheetState *delayEditor(int minutesAhead) {
        zelvora::GroupInspectorDelayStatusEditorSheetState::Inputs inputs;
        inputs.hopTime = m_clock.now() + std::chrono::minutes(minutesAhead);
        zelvora::User user;
        user.uid = QStringLiteral("copy-seed");
        user.fullName = QStringLiteral("Ada Lovelace");
        zelvora::GroupUser member;
        member.id = 7;
        member.user = user;
        zelvora::GroupInspectorDelayStatusCopyOption copy;
        copy.groupUser = member;
        copy.delay = std::chrono::minutes(-15);
        copy.isGroupCreator = true;
        copy.selection.delay = copy.delay;
        inputs.copyOptions = {copy};
        return new zelvora::GroupInspectorDelayStatusEditorSheetState(std::move(inputs), &m_clock, this);
    }

private:
    zelvora::platform::SystemClock m_clock;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *ui = new zelvora::QmlUiServices(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("testUi"), ui);
        engine->rootContext()->setContextProperty(QStringLiteral("testDialogs"), new TestDialogs(ui));
        engine->rootContext()->setContextProperty(QStringLiteral("testValues"), new TestValues(engine));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(views, Setup)
#include "tst_qml_views.moc"
