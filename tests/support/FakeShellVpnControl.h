/*
 * Keeps the VPN state the shell sees in plain fields and lists update, selection and connection
 * steps in the order they happen. A connect takes effect at once and emits changed; a disconnect
 * can first wait on a completer, which lets a test look at the shell while the tunnel still counts
 * as connected.
 */
#pragma once

#include "base/Async.h"
#include "ui/state/ShellVpnControl.h"

#include <QStringList>

// A VPN controller for the shell's tests: records its update steps and connects and
// disconnects as the test says; a disconnect waits until the test releases it.
class FakeShellVpnControl final : public ShellVpnControl
{
    Q_OBJECT
public:
    using ShellVpnControl::ShellVpnControl;

    int updates = 0;
    bool connected = false;
    // What happened, in order: "update", "connect", "select:<id>", "clearError",
    // "connect:<id>", "disconnect", "disconnected".
    QStringList events;
    Async::Completer<> disconnectRelease;
    bool holdDisconnect = false;

    void update(AuthProvider*, SettingsProvider*) override
    {
        // Both providers are ignored, so a test may pass null.
        ++updates;
        events.append("update");
        emit changed();
    }
    bool isConnected() const override { return connected; }
    // Stays false even while a disconnect is held.
    bool isBusy() const override { return false; }
    QString statusText() const override { return connected ? "connected" : "disconnected"; }
    QString errorMessage() const override { return {}; }
    QCoro::Task<> connectSelected() override
    {
        events.append("connect");
        // Does not look at the selected server, so it connects even when none is set.
        connected = true;
        emit changed();
        co_return;
    }
    bool cooldown = false;
    std::optional<Server> selected;
    bool premiumKeptWithoutFreeServer = false;
    VpnViewState viewState() const override
    {
        // The base class builds the state and only this one flag is replaced by the scripted
        // value.
        VpnViewState state = ShellVpnControl::viewState();
        state.premiumKeptWithoutFreeServer = premiumKeptWithoutFreeServer;
        return state;
    }
    bool inCooldown() const override { return cooldown; }
    std::optional<Server> selectedServer() const override { return selected; }
    void selectServer(const Server& server) override
    {
        events.append("select:" + server.id);
        // Unlike a connect, a selection emits no changed signal.
        selected = server;
    }
    void clearError() override { events.append("clearError"); }
    QCoro::Task<> connect(Server server) override
    {
        events.append("connect:" + server.id);
        connected = true;
        emit changed();
        co_return;
    }
    QCoro::Task<> disconnect() override
    {
        events.append("disconnect");
        if (holdDisconnect) {
            // Until the release, connected stays true and the events end with "disconnect" without
            // its "disconnected".
            auto waiting = disconnectRelease.wait();
            co_await std::move(waiting);
        }
        connected = false;
        events.append("disconnected");
        emit changed();
    }
};
