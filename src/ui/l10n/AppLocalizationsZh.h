/*
 * Supplies the Chinese wording through the same AppLocalizations overrides, so callers never
 * branch on the language.
 */
#pragma once

#include "ui/l10n/AppLocalizations.h"

class AppLocalizationsZh : public AppLocalizations
{
    Q_OBJECT
public:
    using AppLocalizations::AppLocalizations;

    /* QtTranslations::use() recognises Chinese by this same spelling. */
    QString localeName() const override { return QStringLiteral("zh"); }
    QString routingModeGlobal() const override { return QStringLiteral("全局模式"); }
    QString routingModeSmart() const override { return QStringLiteral("智能模式"); }
    QString settingsResetWarningsError() const override { return QStringLiteral("重置警告时出错"); }
    QString premiumServerKeptForFreeAccount() const override
    {
        /* Names the same 60 minutes as the English sentence; both literals must change together. */
        return QStringLiteral("当前列表中没有免费服务器，因此仍保留此付费服务器。可签到获取每日60分钟使用时间，或待列表中有免费服务器时再选择。");
    }
    QString folderCannotBeOpened() const override { return QStringLiteral("无法打开该文件夹"); }
};
