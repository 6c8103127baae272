/*
 * Carries the settings page's switches, dialogs and notices to the settings provider, the log
 * upload service and the preference store. Simple switches are passed on without waiting. Each
 * dialog runs as a coroutine that takes the context and provider, opens a request built by a
 * separate method, waits for the answer and then stores it. The provider can disappear while a
 * dialog is open, so it is held by a guarded pointer and tested again after the wait. Choosing
 * custom DNS chains into a second dialog, and the provider changes only once that one is
 * confirmed.
 */
#include "ui/settings/SettingsController.h"
#include "ui/state/ServiceDefaults.h"

#include "base/Async.h"
#include "base/Console.h"
#include "models/DnsProviders.h"
#include "platform/windows/Ipv4Text.h"
#include "providers/SettingsProvider.h"
#include "services/diagnostics/AutoLogUploadService.h"
#include "storage/PreferenceStore.h"

namespace {

const QString hideServerSwitchingWarningKey = QStringLiteral("hideServerSwitchingWarning");

// The value is what comes back from the dialog as the answer; label and subtitle are only for
// display.
QVariantMap settingsRadioOption(const QString& label, const QString& value, const QString& subtitle = QString())
{
    return {{"label", label}, {"value", value}, {"subtitle", subtitle}};
}

} // namespace

SettingsController::SettingsController(QObject* parent) : QObject(parent) {}

void SettingsController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
}

ScreenContext SettingsController::_context()
{
    // A context supplied through the seams wins over one built from the view and the app state.
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

// Null when there is neither a supplied provider nor an app state, so every caller has to test the
// result.
SettingsProvider* SettingsController::_settings() const
{
    if (_seams.settings)
        return _seams.settings;
    return _appState ? _appState->settingsProvider() : nullptr;
}

AutoLogUploadService& SettingsController::_autoUpload() const
{
    return _seams.autoUpload ? *_seams.autoUpload : ServiceDefaults::logUpload();
}

bool SettingsController::autoUploadEnabled() const
{
    return _autoUpload().isEnabled();
}

void SettingsController::setAutoConnect(bool value)
{
    // Without a provider the call does nothing. The switch setters that follow work the same way,
    // and none waits for the value to be stored.
    if (SettingsProvider* settings = _settings())
        Async::fireAndForget(settings->setAutoConnect(value));
}

void SettingsController::setKillSwitch(bool value)
{
    if (SettingsProvider* settings = _settings())
        Async::fireAndForget(settings->setKillSwitch(value));
}

void SettingsController::setDarkMode(bool value)
{
    if (SettingsProvider* settings = _settings())
        Async::fireAndForget(settings->setDarkMode(value));
}

void SettingsController::setNotifications(bool value)
{
    if (SettingsProvider* settings = _settings())
        Async::fireAndForget(settings->setNotifications(value));
}

void SettingsController::setAutoUpload(bool value)
{
    // The service sets its flag before its first wait: the switch shows the new value at once.
    Async::fireAndForget(_autoUpload().setEnabled(value));
    emit autoUploadChanged();
}


// The dialogs' requests are built outside the coroutines (the compiler mishandles nested
// initialiser lists of text literals inside a coroutine frame).
DialogRequest SettingsController::routingModeRequest(const ScreenContext& context)
{
    // Takes its option labels from routingModeLabel, so the dialog and the later "Switched to"
    // notice name a mode with the same words. The values "smart" and "global" are what
    // _showRoutingModeDialog compares with the current mode and hands to the provider.
    const bool chinese = context.chinese();
    QVariantList options;
    options.append(settingsRadioOption(routingModeLabel(QStringLiteral("smart"), chinese), QStringLiteral("smart"),
                                       context.pick("Automatically route domestic requests directly and international requests through proxy",
                                                    "自动分流国内请求直连，国外请求走代理")));
    options.append(settingsRadioOption(routingModeLabel(QStringLiteral("global"), chinese), QStringLiteral("global"),
                                       context.pick("Route all requests through proxy", "所有请求都通过代理")));
    QVariantMap properties;
    properties.insert(QStringLiteral("name"), QStringLiteral("routingMode"));
    properties.insert(QStringLiteral("title"), context.pick("Routing Mode", "路由模式"));
    properties.insert(QStringLiteral("options"), options);
    properties.insert(QStringLiteral("selectedKey"), QStringLiteral("routingMode"));
    properties.insert(QStringLiteral("cancelText"), context.pick("Cancel", "取消"));
    return {QStringLiteral("SettingsRadioDialog"), properties, true};
}

DialogRequest SettingsController::dnsProviderRequest(const ScreenContext& context)
{
    QVariantMap properties;
    properties.insert(QStringLiteral("name"), QStringLiteral("dnsProvider"));
    properties.insert(QStringLiteral("title"), context.pick("DNS Server", "DNS服务器"));
    // The list is built afresh for each opening, in the language of this context.
    properties.insert(QStringLiteral("options"), dnsOptions(context.chinese()));
    properties.insert(QStringLiteral("selectedKey"), QStringLiteral("dnsProvider"));
    properties.insert(QStringLiteral("cancelText"), context.pick("Cancel", "取消"));
    return {QStringLiteral("SettingsRadioDialog"), properties, true};
}

// The stored address is passed in as the starting text, so the user edits the present value
// instead of typing it again.
DialogRequest SettingsController::customDnsRequest(const ScreenContext& context, const QString& stored)
{
    const QString label = context.pick("DNS Server Address", "DNS 服务器地址");
    QVariantMap properties;
    properties.insert(QStringLiteral("name"), QStringLiteral("customDns"));
    properties.insert(QStringLiteral("title"), label);
    properties.insert(QStringLiteral("label"), label);
    properties.insert(QStringLiteral("text"), stored);
    // The dialog receives a plain pointer to this controller and does not own it. The explicit
    // QObject* type stores it in the variant as a general object pointer.
    properties.insert(QStringLiteral("settings"), QVariant::fromValue<QObject*>(this));
    properties.insert(QStringLiteral("cancelText"), context.pick("Cancel", "取消"));
    properties.insert(QStringLiteral("saveText"), context.pick("Save", "保存"));
    return {QStringLiteral("CustomDnsDialog"), properties, true};
}

DialogRequest SettingsController::resetAppRequest(const ScreenContext& context)
{
    // Each button carries its own answer. Only a true answer resets; cancelling and closing
    // without an answer both read as false in _showResetDialog.
    QVariantMap cancel;
    cancel.insert(QStringLiteral("text"), context.pick("Cancel", "取消"));
    cancel.insert(QStringLiteral("result"), false);
    QVariantMap reset;
    reset.insert(QStringLiteral("text"), context.pick("Reset", "重置"));
    reset.insert(QStringLiteral("result"), true);
    reset.insert(QStringLiteral("danger"), true);
    QVariantMap properties;
    properties.insert(QStringLiteral("name"), QStringLiteral("resetApp"));
    properties.insert(QStringLiteral("title"), context.pick("Reset App", "重置应用"));
    properties.insert(QStringLiteral("message"), context.pick("Are you sure you want to reset all settings? This cannot be undone.",
                                                              "确定要重置所有设置吗？此操作无法撤销。"));
    properties.insert(QStringLiteral("buttons"), QVariantList{cancel, reset});
    // Enter confirms, as the user asked for the reset by choosing it.
    properties.insert(QStringLiteral("defaultResult"), QStringLiteral("true"));
    return {QStringLiteral("ConnectionFlowDialog"), properties, true};
}

// ---- routing mode ----

QString SettingsController::routingModeLabel(const QString& mode, bool chinese)
{
    // Every mode other than "global", an empty one included, is shown as smart.
    if (mode == QLatin1String("global"))
        return chinese ? QStringLiteral("全局模式") : QStringLiteral("Global Mode");
    return chinese ? QStringLiteral("智能模式") : QStringLiteral("Smart Mode");
}

void SettingsController::showRoutingModeDialog()
{
    Async::fireAndForget(_showRoutingModeDialog());
}

QCoro::Task<> SettingsController::_showRoutingModeDialog()
{
    const ScreenContext context = _context();
    // Read once before the wait, so the notice's opening words and the mode name are in the same
    // language even if it is switched while the dialog is open.
    const bool chinese = context.chinese();
    QPointer<SettingsProvider> settings = _settings();
    if (!settings || !context.dialogs)
        co_return;
    const QVariant chosen = co_await context.dialogs->open(routingModeRequest(context));
    // Closing without a choice gives an invalid variant, whose text is empty, and the check below
    // then ends the method.
    const QString mode = chosen.toString();
    // The dialog closes only on an option that is not the selected one.
    if (!settings || mode.isEmpty() || mode == settings->routingMode())
        co_return;
    // Not awaited, so the notice appears without waiting for the mode to be stored. The mode is
    // applied even if the page has closed; only the notice depends on the context.
    Async::fireAndForget(settings->setRoutingMode(mode));
    if (context.isAlive())
        context.notify((chinese ? QStringLiteral("已切换到") : QStringLiteral("Switched to ")) + routingModeLabel(mode, chinese),
                       NoticeKind::neutral, routingNoticeDuration);
}

// ---- DNS ----

QVariantList SettingsController::dnsOptions(bool chinese)
{
    // Automatic comes first and custom last, with the known providers between them in their own
    // order.
    QVariantList options = {settingsRadioOption(chinese ? QStringLiteral("自动") : QStringLiteral("Auto"),
                                                QString::fromLatin1(DnsProviders::automatic))};
    for (const DnsProvider& provider : DnsProviders::all())
        options.append(settingsRadioOption(provider.label, provider.value));
    options.append(settingsRadioOption(chinese ? QStringLiteral("自定义") : QStringLiteral("Custom"),
                                       QString::fromLatin1(DnsProviders::custom)));
    return options;
}

QString SettingsController::dnsSummary(const QString& provider, const QString& customPrimary, const QString& customSecondary,
                                       bool chinese)
{
    if (const std::optional<DnsProvider> known = DnsProviders::find(provider))
        return known->label + " (" + known->primary + ")";
    if (provider == QLatin1String(DnsProviders::custom) && !customPrimary.trimmed().isEmpty()) {
        const QString secondary = customSecondary.trimmed();
        return customPrimary.trimmed() + (secondary.isEmpty() ? QString() : ", " + secondary);
    }
    return chinese ? QStringLiteral("自动") : QStringLiteral("Auto");
}

void SettingsController::showDnsDialog()
{
    Async::fireAndForget(_showDnsDialog());
}

QCoro::Task<> SettingsController::_showDnsDialog()
{
    const ScreenContext context = _context();
    QPointer<SettingsProvider> settings = _settings();
    // Needed because the custom branch calls a member after the wait, when the controller may
    // already be gone.
    QPointer<SettingsController> self = this;
    if (!settings || !context.dialogs)
        co_return;
    const QVariant chosen = co_await context.dialogs->open(dnsProviderRequest(context));
    const QString value = chosen.toString();
    // Choosing the current provider again changes nothing. This holds for custom too, so an
    // address already in use is edited through showCustomDnsDialog instead.
    if (!settings || value.isEmpty() || value == settings->dnsProvider())
        co_return;
    // The provider is not switched yet: cancelling the address dialog leaves the previous one in
    // force.
    if (value == QLatin1String(DnsProviders::custom)) {
        if (self && context.isAlive())
            co_await self->_showCustomDnsDialog();
        co_return;
    }
    co_await settings->setDnsProvider(value);
}

void SettingsController::showCustomDnsDialog()
{
    Async::fireAndForget(_showCustomDnsDialog());
}

QString SettingsController::customDnsText(const QString& typed)
{
    qsizetype start = 0;
    qsizetype end = typed.size();
    while (start < end && typed[start] == QLatin1Char(' '))
        ++start;
    while (end > start && typed[end - 1] == QLatin1Char(' '))
        --end;
    return typed.mid(start, end - start);
}

QString SettingsController::customDnsError(const QString& typed, bool chinese)
{
    const QString text = customDnsText(typed);
    // An empty result means the text is accepted, and that includes an empty address. The check
    // uses the same trimmed text that is later stored, so spaces around an address do not make it
    // invalid.
    if (text.isEmpty() || Ipv4Text::isStrictDottedQuad(text))
        return {};
    return chinese ? QStringLiteral("请输入有效的 IPv4 地址（例如 8.8.8.8）")
                   : QStringLiteral("Enter an IPv4 address such as 8.8.8.8");
}

QString SettingsController::customDnsError(const QString& typed) const
{
    // _context() is not const because it hands this object on as the view, hence the cast in a
    // method that only reads the language.
    return customDnsError(typed, const_cast<SettingsController*>(this)->_context().chinese());
}

QCoro::Task<> SettingsController::_showCustomDnsDialog()
{
    const ScreenContext context = _context();
    QPointer<SettingsProvider> settings = _settings();
    if (!settings || !context.dialogs)
        co_return;
    // The answer is checked by type, not only by content, because an empty text is a valid answer
    // while a cancelled dialog must change nothing.
    const QVariant typed = co_await context.dialogs->open(customDnsRequest(context, settings->customPrimaryDns()));
    // Cancel and a click outside close without a text; a refused text never gets this far
    // from the dialog, and is refused here again all the same.
    if (!settings || !typed.isValid() || typed.metaType() != QMetaType::fromType<QString>()
        || !customDnsError(typed.toString(), false).isEmpty())
        co_return;
    // The addresses are stored before the provider is switched, so custom is not selected while an
    // older address is still in place. The provider is tested again after each wait, since it may
    // go away between the steps.
    co_await settings->setCustomPrimaryDns(customDnsText(typed.toString()));
    if (settings)
        co_await settings->setCustomSecondaryDns();
    if (settings)
        co_await settings->setDnsProvider(QString::fromLatin1(DnsProviders::custom));
}

// ---- warnings, reset, security ----

void SettingsController::resetWarnings()
{
    Async::fireAndForget(_resetWarnings());
}

QCoro::Task<> SettingsController::_resetWarnings()
{
    const ScreenContext context = _context();
    // Stays empty on success; any text in it selects the failure notice and is appended to it.
    QString failure;
    try {
        // Opening is inside the try block, so an exception from the opener is reported in the same
        // way as a failed write.
        const PreferenceOpener open = _seams.preferences ? _seams.preferences : PreferenceOpeners::standard();
        PreferenceStore* store = co_await open();
        if (!store)
            failure = QStringLiteral("the preference store cannot be read");
        else if (!store->setBool(hideServerSwitchingWarningKey, false))
            failure = QStringLiteral("the preference could not be written");
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // The flag has been written by now whether or not the page is still open; a closed page only
    // misses the notice.
    if (!context.isAlive())
        co_return;
    if (failure.isEmpty())
        context.notify(context.pick("Warnings have been restored. Restart the app to see them.", "警告已恢复。重启应用后生效。"),
                       NoticeKind::success, warningsNoticeDuration);
    else
        context.notify(context.pick("Error resetting warnings", "重置警告时出错") + ": " + failure, NoticeKind::failure);
}

void SettingsController::showResetDialog()
{
    Async::fireAndForget(_showResetDialog());
}

QCoro::Task<> SettingsController::_showResetDialog()
{
    const ScreenContext context = _context();
    QPointer<SettingsProvider> settings = _settings();
    if (!settings || !context.dialogs)
        co_return;
    const QVariant answer = co_await context.dialogs->open(resetAppRequest(context));
    // toBool gives false for an invalid answer and true for both a boolean true and the text
    // "true", the form the default result has.
    if (!settings || answer.toBool() != true)
        co_return;
    // Awaited, unlike the routing change, so the success notice appears only after the reset has
    // finished. If the page closes meanwhile, the reset still runs and just the notice is dropped.
    co_await settings->resetSettings();
    if (context.isAlive())
        context.notify(context.pick("Settings reset successfully", "设置重置成功"), NoticeKind::success);
}
