#pragma once

#include <QString>

// The folders the client uses. On Windows: %APPDATA%\Quorvia\Quorvia for application
// support, the user's Documents, Downloads and temporary folders, the program's own folder,
// and the bundle's assets folder beside it.
class Paths
{
public:
    virtual ~Paths() = default;

    virtual QString applicationSupportDir() const = 0;
    virtual QString documentsDir() const = 0; // empty when there is none
    virtual QString downloadsDir() const = 0;
    virtual QString temporaryDir() const = 0;
    virtual QString programDir() const = 0;
    virtual QString assetsDir() const = 0;
    // The folder of the client's own start-up log (the application-support folder, never the
    // process's working folder, which may be anything the user started it from).
    virtual QString logDir() const = 0;
    // The user's profile folder (%USERPROFILE%): every folder below it, application support
    // and its parents included, is the user's to change.
    virtual QString userProfileDir() const = 0;
};

// Paths fixed at construction; the sandbox and the tests point them into a scratch folder.
class FixedPaths : public Paths
{
public:
    struct Folders
    {
        QString applicationSupport, documents, downloads, temporary, program, assets, logs, profile;
    };

    explicit FixedPaths(Folders folders) : _folders(std::move(folders)) {}
    // Every folder as a subfolder of root (created on demand by their users).
    static Folders under(const QString& root);

    QString applicationSupportDir() const override { return _folders.applicationSupport; }
    QString documentsDir() const override { return _folders.documents; }
    QString downloadsDir() const override { return _folders.downloads; }
    QString temporaryDir() const override { return _folders.temporary; }
    QString programDir() const override { return _folders.program; }
    QString assetsDir() const override { return _folders.assets; }
    QString logDir() const override { return _folders.logs; }
    QString userProfileDir() const override { return _folders.profile; }

private:
    Folders _folders;
};
