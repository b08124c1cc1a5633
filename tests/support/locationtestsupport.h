#pragma once
// Doubles for the location provider's tests: a location service whose readings can be held
// open, and scripted UI that answers yes/no alerts as told.

#include "providertestsupport.h"
#include "scriptedlocationservice.h"

#include <QCoroSignal>

namespace zelvora::test {

/// Readings wait for open() while `holdReadings` is set.
class GatedLocationService : public QObject, public platform::ScriptedLocationService {
    Q_OBJECT
public:
    bool holdReadings = false;

    QCoro::Task<platform::GeoPosition> currentPosition(platform::LocationAccuracy accuracy) override {
        if (holdReadings)
            co_await qCoro(this, &GatedLocationService::opened);
        co_return co_await ScriptedLocationService::currentPosition(accuracy);
    }
    void open() { emit opened(); }

signals:
    void opened();
};

/// Records every alert; a yes/no alert is answered with the button at `chooseAnswer`.
class AnsweringUi : public FakeUi {
    Q_OBJECT
public:
    int chooseAnswer = 0;
    QList<QStringList> choiceButtons;

    QCoro::Task<int> choose(QString title, QString message, QStringList buttons) override {
        alerts.append({title, message});
        choiceButtons.append(buttons);
        co_return chooseAnswer;
    }
};

inline platform::GeoPosition at(double latitude, double longitude) {
    platform::GeoPosition position;
    position.latitude = latitude;
    position.longitude = longitude;
    return position;
}

} // namespace zelvora::test
