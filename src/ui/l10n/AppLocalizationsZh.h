#pragma once

#include "ui/l10n/AppLocalizations.h"

class AppLocalizationsZh : public AppLocalizations
{
    Q_OBJECT
public:
    using AppLocalizations::AppLocalizations;

    QString localeName() const override { return QStringLiteral("zh"); }
    QString routingModeGlobal() const override { return QStringLiteral("全局模式"); }
    QString routingModeSmart() const override { return QStringLiteral("智能模式"); }
    QString settingsResetWarningsError() const override { return QStringLiteral("重置警告时出错"); }
    QString folderCannotBeOpened() const override { return QStringLiteral("无法打开该文件夹"); }
};
