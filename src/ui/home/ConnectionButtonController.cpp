/*
 * Keeps the button's appearance in step with the VPN state and carries out taps. Changes of the
 * VPN control, the app state's frame or the state source lead to _refresh, which reads the state,
 * has ConnectionButtonRules compute the appearance and emits changed. A tap reads the state
 * afresh, lets the rules decide and then shows a notice, disconnects or hands over to the flow
 * runner.
 */
#include "ui/home/ConnectionButtonController.h"

#include "base/Async.h"
#include "base/Console.h"
#include "providers/LanguageCode.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/seams/ScreenContext.h"
#include "ui/state/ShellVpnControl.h"
#include "ui/l10n/AppLocalizations.h"

ConnectionButtonController::ConnectionButtonController(QObject* parent) : QObject(parent)
{
    _refresh();
}

void ConnectionButtonController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    // Without this, changes of the previous app state would go on refreshing the button.
    QObject::disconnect(_vpnSubscription);
    QObject::disconnect(_frameSubscription);
    _appState = state;
    _runner.setAppState(state);
    if (state) {
        if (ShellVpnControl* vpn = state->vpnControl())
            _vpnSubscription = connect(vpn, &ShellVpnControl::changed, this, &ConnectionButtonController::_refresh);
        _frameSubscription = connect(state, &QuorviaAppState::frameChanged, this, &ConnectionButtonController::_refresh);
    }
    _refresh();
    emit appStateChanged();
}

void ConnectionButtonController::setStateSource(std::function<VpnViewState()> source)
{
    _stateSource = std::move(source);
    _refresh();
}

VpnViewState ConnectionButtonController::_readState() const
{
    // An installed source overrides the VPN control for both appearance and tap decisions; the
    // actions still go through the app state.
    if (_stateSource)
        return _stateSource();
    ShellVpnControl* vpn = _appState ? _appState->vpnControl() : nullptr;
    return vpn ? vpn->viewState() : VpnViewState{};
}

void ConnectionButtonController::_refresh()
{
    _state = _readState();
    // The two markers serve as a probe: the one that pick returns tells which language the
    // localizations use. The locale is examined separately, because the cooldown texts follow it
    // instead.
    const bool chineseLocalization =
        AppLocalizations::pick(_appState ? _appState->appLocalizations() : nullptr, "en", "zh") == QLatin1String("zh");
    const bool chineseLocale = _appState && LanguageCode::languageOf(_appState->locale()) == QLatin1String("zh");
    _appearance = ConnectionButtonRules::appearance(_state, chineseLocalization, chineseLocale);
    emit changed();
}

bool ConnectionButtonController::acceptsTap() const
{
    // Reads the live state, not the cached _state, so that it agrees with what tap would decide
    // now.
    const auto decision = ConnectionButtonRules::tap(_readState());
    return decision != ConnectionButtonRules::Tap::ignore && decision != ConnectionButtonRules::Tap::cooldownNotice;
}

int ConnectionButtonController::tap(QObject* view)
{
    Console::print(QStringLiteral("ConnectionButton: _handleTap called."));
    const VpnViewState state = _readState();
    const ConnectionButtonRules::Tap decision = ConnectionButtonRules::tap(state);
    const ScreenContext screen = ScreenContext::forView(view, _appState);
    switch (decision) {
    case ConnectionButtonRules::Tap::ignore:
        break;
    case ConnectionButtonRules::Tap::cooldownNotice:
        screen.notify(ConnectionButtonRules::cooldownNotice(screen.chinese()), NoticeKind::warning, Millis(3000));
        break;
    case ConnectionButtonRules::Tap::disconnect:
        // Without a VPN control nothing is disconnected, yet the decision is still returned.
        if (ShellVpnControl* vpn = _appState ? _appState->vpnControl() : nullptr)
            Async::fireAndForget(vpn->disconnect());
        break;
    case ConnectionButtonRules::Tap::noServerNotice: {
        const bool chinese =
            AppLocalizations::pick(_appState ? _appState->appLocalizations() : nullptr, "en", "zh") == QLatin1String("zh");
        screen.notify(ConnectionButtonRules::noServerNotice(chinese), NoticeKind::warning);
        break;
    }
    case ConnectionButtonRules::Tap::connect:
        _runner.connectSelected(view);
        break;
    }
    return int(decision);
}
