#pragma once

#include "support/QmlWarnings.h"
#include "ui/shell/QuorviaApp.h"
#include "ui/ShellFixture.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

// The views' test setting: the application frame on the shell fixture's state tree, and
// every QML warning of the process (bindings, JS, component errors) collected, so a test can
// fail on any. One per test class: install() in initTestCase, tearDown() in cleanupTestCase.
class QmlViewFixture
{
public:
    ShellFixture shell;
    std::unique_ptr<QuorviaAppState> state;
    std::unique_ptr<QuorviaApp> app;

    static QStringList& warnings() { return QmlWarnings::collected(); }

    void install()
    {
        shell.install();
        QmlWarnings::install();
        state = shell.state();
        app = std::make_unique<QuorviaApp>(state.get());
    }

    void tearDown()
    {
        app.reset();
        state.reset();
        QmlWarnings::uninstall();
    }

    // The frame's window, launched on first use and exposed, so frames and animations run.
    QQuickWindow* window()
    {
        QQuickWindow* window = app->window() ? app->window() : app->launch();
        if (window && !window->isVisible())
            window->show(); // start-up places and shows the frame; here the test does
        return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }

    // A view of the resource (":/quorvia/..."), shown in the frame's window above its content;
    // nullptr with the component's errors in `error` when it cannot be made.
    std::unique_ptr<QObject> create(const QString& view, QVariantMap initial, QString* error = nullptr)
    {
        QQuickWindow* shown = window();
        if (!shown)
            return nullptr;
        QQmlComponent component(&app->engine(), QUrl("qrc" + view));
        std::unique_ptr<QObject> object(
            component.isReady() ? component.createWithInitialProperties(initial, app->engine().rootContext()) : nullptr);
        if (!object) {
            if (error)
                *error = component.errorString();
            return nullptr;
        }
        if (auto* item = qobject_cast<QQuickItem*>(object.get())) {
            item->setParentItem(shown->contentItem());
            item->setZ(1);
        } else {
            object->setParent(shown->contentItem());
        }
        return object;
    }
};
