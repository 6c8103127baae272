#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

// Removes preference files that a crash or an older writer left unreadable or not JSON, before
// the preference store first loads them, so that the store starts empty with every default
// instead of failing on them. Three candidate folders under %APPDATA%.
class PreferenceFileRepair
{
public:
    // _initPreferencesWithRecovery: the clean-up, then the store's first load.
    static QCoro::Task<void> initPreferencesWithRecovery(std::optional<QString> appData);
    // _cleanCorruptedPreferenceFiles
    static QCoro::Task<void> cleanCorruptedPreferenceFiles(std::optional<QString> appData);
    // The candidate files, in the order they are looked at, each once.
    static QStringList candidateFiles(const QString& appData);

private:
    static void checkFile(const QString& path);
    static void deleteUnreadable(const QString& path, const QString& error);
};
