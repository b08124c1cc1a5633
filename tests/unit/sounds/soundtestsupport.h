#pragma once
// Scripted alerts and a handed-in file picker for the sound tests.

#include "core/uiservices.h"
#include "media/filepicker.h"

#include <QFileInfo>

namespace zelvora::test {

/// Records every alert; a two-button alert is answered with `choice`.
class RecordingDialogs : public Dialogs {
public:
    struct Alert {
        QString title;
        QString message;
    };
    QList<Alert> alerts;
    int choice = 1;

    QStringList titles() const {
        QStringList out;
        for (const Alert &alert : alerts)
            out << alert.title;
        return out;
    }
    QCoro::Task<> showMessage(QString title, QString message) override {
        alerts.append({title, message});
        co_return;
    }
    QCoro::Task<int> choose(QString title, QString message, QStringList) override {
        alerts.append({title, message});
        co_return choice;
    }
    QCoro::Task<std::optional<QStringList>> prompt(PromptOptions) override { co_return std::nullopt; }
};

/// Answers the next pick with `next` (nothing when empty: cancelled).
class HandedFilePicker : public FilePicker {
public:
    QString next;
    QString reportedName;
    QCoro::Task<std::optional<PickedFile>> pickFile(QString, QStringList) override {
        if (next.isEmpty())
            co_return std::nullopt;
        const QFileInfo info(next);
        PickedFile picked{next, reportedName.isEmpty() ? info.fileName() : reportedName,
                          info.exists() ? info.size() : -1};
        next.clear();
        reportedName.clear();
        co_return picked;
    }
};

} // namespace zelvora::test
