#pragma once

#include <QStringList>

struct DiagnosticSources;

// The tunnel and the engine's server as far as support may see them: never more than the
// start of a UUID and never a password.
class VpnStatusSection
{
public:
    static QStringList lines(const DiagnosticSources& sources);
};
