#pragma once
// Scripted UI services for provider tests, a console-line recorder, and a way to wait for a
// task that may throw (QCoro::waitFor alone never returns from a task that throws).

#include "awaittask.h"
#include "core/applog.h"
#include "core/progressdialog.h"
#include "core/uiservices.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QSet>

namespace zelvora::test {

/// Records every alert, overlay, haptic tick, opened address and progress dialog state. Alerts
/// are answered with OK at once, or held until release() while `holdAlerts` is set.
class FakeUi : public QObject,
               public Dialogs,
               public LoadingOverlay,
               public HapticFeedback,
               public ExternalOpener,
               public ProgressDialog {
    Q_OBJECT
public:
    struct Alert {
        QString title;
        QString message;
    };
    QList<Alert> alerts;
    bool holdAlerts = false;
    int heldAlerts = 0;
    QSet<int> openOverlays;
    int overlaysShown = 0;
    int hapticTicks = 0;
    QList<QUrl> opened;
    QList<ProgressDialogState> progress;
    bool progressOpen = false;
    int progressCloses = 0;

    UiServices services() { return UiServices{this, this, this, this}; }
    QStringList alertTitles() const {
        QStringList titles;
        for (const Alert &a : alerts)
            titles << a.title;
        return titles;
    }
    void release() { emit released(); }

    QCoro::Task<> showMessage(QString title, QString message) override {
        alerts.append({title, message});
        if (holdAlerts) {
            ++heldAlerts;
            co_await qCoro(this, &FakeUi::released);
            --heldAlerts;
        }
    }
    QCoro::Task<int> choose(QString title, QString message, QStringList) override {
        alerts.append({title, message});
        co_return 0;
    }
    QCoro::Task<std::optional<QStringList>> prompt(PromptOptions) override { co_return std::nullopt; }

    int show() override {
        ++overlaysShown;
        const int handle = overlaysShown;
        openOverlays.insert(handle);
        return handle;
    }
    void hide(int handle) override { openOverlays.remove(handle); }

    void mediumImpact() override { ++hapticTicks; }
    void selectionClick() override {}

    bool openUrl(const QUrl &url) override {
        opened.append(url);
        return true;
    }

    void openProgress(ProgressDialogState state) override {
        progressOpen = true;
        progress.append(state);
    }
    void updateProgress(ProgressDialogState state) override { progress.append(state); }
    QCoro::Task<> closeProgress() override {
        progressOpen = false;
        ++progressCloses;
        co_return;
    }

signals:
    void released();
};

/// Collects console lines for its lifetime.
class LogCapture {
public:
    LogCapture() {
        setAppLogSink([this](const QString &line) { lines.append(line); });
    }
    ~LogCapture() { setAppLogSink({}); }
    int count(const QString &line) const { return int(lines.count(line)); }
    bool containsPrefix(const QString &prefix) const {
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                return true;
        return false;
    }
    QStringList lines;
};

/// The value of a finished task, or the text of what it threw.
template <class T> struct Outcome {
    std::optional<T> value;
    QString error;
};

template <class T> Outcome<T> outcome(QCoro::Task<T> task) {
    Outcome<T> out;
    try {
        out.value = awaitTask(std::move(task));
    } catch (...) {
        out.error = currentErrorText();
        if (out.error.isEmpty())
            out.error = QStringLiteral("(unknown failure)");
    }
    return out;
}

/// Waits for a task without a value; returns what it threw, empty when it finished.
inline QString finish(QCoro::Task<> task) {
    try {
        awaitTask(std::move(task));
    } catch (...) {
        return currentErrorText();
    }
    return {};
}

/// The value of a task that must not throw (a default value when it did, which the caller's
/// QCOMPARE then shows).
template <class T> T value(QCoro::Task<T> task) {
    Outcome<T> out = outcome(std::move(task));
    if (!out.error.isEmpty())
        qWarning("task threw: %s", qPrintable(out.error));
    return out.value.value_or(T{});
}

} // namespace zelvora::test
