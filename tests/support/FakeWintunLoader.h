#pragma once

#include "platform/WintunLoader.h"

#include <QFile>
#include <QList>
#include <QStringList>
#include <memory>

// A Wintun loader that binds nothing real: it records each path it was asked to bind and the
// bytes the file held at that moment, and answers `wintun` (a FakeWintun, say) bound, or
// unbound with `refusal` when set.
class FakeWintunLoader final : public WintunLoader
{
public:
    WintunBinding load(const QString& fullPath) override
    {
        paths << fullPath;
        QFile file(fullPath);
        contents << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        WintunBinding binding;
        binding.wintun = wintun;
        binding.error = refusal;
        return binding;
    }

    std::shared_ptr<IWintun> wintun;
    QString refusal; // e.g. "WintunCreateAdapter not found"
    QStringList paths;
    QList<QByteArray> contents;
};
