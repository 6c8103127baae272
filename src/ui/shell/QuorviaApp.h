#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <memory>

class QQmlApplicationEngine;
class QtTranslations;
class QuorviaAppState;

// The root view: one QML engine over one state tree. Registers the view types and the state
// objects for QML (once per process), loads the application frame and initialises the state.
// Start-up creates it once the window may open; it lives as long as the window.
class QuorviaApp : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* rootView = "qrc:/quorvia/QuorviaApp.qml";

    // state: the tree to show; a new product tree when none is given (not owned when given).
    explicit QuorviaApp(QuorviaAppState* state = nullptr, QObject* parent = nullptr);
    ~QuorviaApp() override;

    // Registers the view types; the state singletons answer the tree of the latest QuorviaApp.
    static void registerTypes();
    // Makes the icon font and a font with Chinese glyphs known to the views where present.
    static void loadFonts();

    // Loads the frame and initialises the state; the window, or nullptr with the QML errors
    // printed when the frame cannot be loaded.
    QQuickWindow* launch();
    QQmlApplicationEngine& engine() { return *_engine; }
    QuorviaAppState& state() { return *_state; }
    QQuickWindow* window() const { return _window; }

private:
    std::unique_ptr<QuorviaAppState> _ownedState;
    QuorviaAppState* _state = nullptr;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    // Qt's own dialogs in the UI language.
    std::unique_ptr<QtTranslations> _qtTranslations;
    QPointer<QQuickWindow> _window;
};
