// Compiled by tests/tools/CMakeLists.txt: loads and starts by a name. Each is refused wherever it
// stands (what a call does with a URL or a format is a value of the run), so that the allow list
// names the few places that may, each with its kind.
#include <QByteArray>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QLibrary>
#include <QLocalServer>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPluginLoader>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QResource>
#include <QSettings>
#include <QTranslator>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

void librariesByName(const QString& p)
{
    QLibrary library(p); // planted
    library.load(); // planted
    QPluginLoader plugin(p); // planted
    plugin.instance(); // planted
    dlopen(p.toLocal8Bit().constData(), RTLD_NOW); // planted
}

void viewsAndDataByName(QQmlApplicationEngine& engine, const QString& p, const QString& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(p)); // planted
    engine.load(QUrl::fromLocalFile(p)); // planted
    QFontDatabase::addApplicationFont(p); // planted
    QTranslator translator;
    translator.load(p, folder); // planted
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Quorvia", "client"); // planted
    QSettings::setDefaultFormat(QSettings::IniFormat); // planted
    QResource::registerResource(p); // planted
    QLocalServer::removeServer(p); // planted
}

void writesThroughAUrl(QNetworkAccessManager& network, const QString& p)
{
    network.put(QNetworkRequest(QUrl::fromLocalFile(p)), QByteArray("x")); // planted
}

void programsByName(const char* tool, char* const argv[], const QString& p)
{
    pid_t pid = 0;
    posix_spawn(&pid, tool, nullptr, nullptr, argv, nullptr); // planted
    execv(tool, argv); // planted
    pclose(popen(tool, "r")); // planted
    std::system(tool); // planted
    QProcess::startDetached(p, {}); // planted
}
