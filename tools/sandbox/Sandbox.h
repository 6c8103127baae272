#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

class FakeBackend;
class QuorviaApp;
class QQuickWindow;
class TestPlatform;

// The real client on this machine: a simulated Windows host (with administrator rights) as
// the platform, the fake backend on its three loopback origins seeded with the demo account,
// the stand-in engines as the bundle's engines, and everything under one fresh folder.
class Sandbox
{
public:
    Sandbox();
    ~Sandbox();

    // Installs the platform; once, before any client code runs. scripted: the tour or the
    // screenshot tool drives the window, so the periodic update check stays quiet.
    void install(bool scripted = false);
    // The client's start-up path: the services it initialises and the root view. Answers the
    // window, or nullptr when the views could not be loaded.
    QCoro::Task<QQuickWindow*> startClient();

    QuorviaApp& app() { return *_app; }
    FakeBackend& backend() { return *_backend; }
    QString root() const;

private:
    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<FakeBackend> _backend;
    std::unique_ptr<QuorviaApp> _app;
};
