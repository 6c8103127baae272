#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

// The rule every screen follows after a wait: work goes on only while the view that started
// it is still shown. Copies share one state, so the flow, its dialogs and a test see the same
// answer; end() marks the view as gone (a tab switch does it by destroying the view, a test
// calls it to end the view during a wait).
class ViewLiveness
{
public:
    // Alive until end(); for views without an item and for tests.
    ViewLiveness();
    // Alive while the view object exists and end() was not called.
    static ViewLiveness of(QObject* view);

    bool isAlive() const;
    void end();

private:
    struct State
    {
        QPointer<QObject> view;
        bool tracksView = false;
        bool ended = false;
    };
    std::shared_ptr<State> _state;
};
