#pragma once

#include "support/backend/FakeBackend.h"

#include <QString>

// The backend's "/upload/" for diagnostic logs: the multipart file part "file" is stored in
// the sandbox's work folder (uploads/) and the answer says where. A part over the size cap is
// refused, as is a request without a file.
class SandboxLogUploads
{
public:
    static constexpr qint64 defaultSizeCap = 5 * 1024 * 1024;

    SandboxLogUploads(QString folder, qint64 sizeCap = defaultSizeCap);

    void install(FakeBackend& backend);
    FakeBackend::Answer receive(const FakeBackend::Request& request);

    const QString& folder() const { return _folder; }
    int stored() const { return _stored; }

private:
    QString _folder;
    qint64 _sizeCap;
    int _stored = 0;
};
