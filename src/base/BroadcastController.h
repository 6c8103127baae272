#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// A broadcast stream of events. Each event reaches the listeners that were subscribed when
// it was added, asynchronously (after the adding code has gone on) and in the order added;
// an event added while nobody listens is lost, and a later listener sees only later events.
template <typename T>
class BroadcastController
{
public:
    using Listener = std::function<void(const T&)>;

    BroadcastController() : _state(std::make_shared<State>()) {}
    BroadcastController(const BroadcastController&) = delete;
    BroadcastController& operator=(const BroadcastController&) = delete;

    // Subscribes; the id cancels the subscription.
    int listen(Listener listener)
    {
        const int id = _state->nextId++;
        _state->listeners.emplace(id, std::move(listener));
        return id;
    }

    void cancel(int id) { _state->listeners.erase(id); }

    bool hasListener() const { return !_state->listeners.empty(); }

    void add(T event)
    {
        std::vector<int> recipients;
        for (const auto& entry : _state->listeners)
            recipients.push_back(entry.first);
        if (recipients.empty())
            return;
        std::weak_ptr<State> weak = _state;
        QMetaObject::invokeMethod(
            &_state->context,
            [weak, recipients = std::move(recipients), event = std::move(event)] {
                for (int id : recipients) {
                    const auto state = weak.lock();
                    if (!state)
                        return;
                    // A listener cancelled in the meantime receives nothing more.
                    const auto it = state->listeners.find(id);
                    if (it == state->listeners.end())
                        continue;
                    const Listener listener = it->second;
                    listener(event);
                }
            },
            Qt::QueuedConnection);
    }

private:
    struct State
    {
        QObject context;
        std::map<int, Listener> listeners;
        int nextId = 1;
    };

    std::shared_ptr<State> _state;
};
