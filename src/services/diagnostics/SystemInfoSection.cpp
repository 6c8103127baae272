/*
 * Reports the processor count, the system locale and a fixed selection of environment variables,
 * keeping the lines already gathered if one step throws.
 */
#include "services/diagnostics/SystemInfoSection.h"

#include <QLocale>
#include <QThread>
#include <stdexcept>

namespace {
// Only these names are read, so the rest of the environment stays out of the report.
const char* const reportedVariables[] = {"COMPUTERNAME",         "USERNAME",     "PROCESSOR_ARCHITECTURE",
                                         "PROCESSOR_IDENTIFIER", "NUMBER_OF_PROCESSORS", "QV_BLOCK_QUIC",
                                         "QV_TUN_MTU",           "QV_BYPASS_RATE_LIMIT_PROXY"};
}

QStringList SystemInfoSection::lines()
{
    QStringList out{"--- System Information ---"};
    try {
        // Qt counts logical processors here, so the figure can exceed the number of physical
        // cores.
        out << "Number of Processors: " + QString::number(QThread::idealThreadCount());
        out << "Locale: " + QLocale::system().name();
        out << "Environment Variables:";
        for (const char* name : reportedVariables) {
            // A variable that is set but empty is still listed; an unset one is left out.
            if (qEnvironmentVariableIsSet(name))
                out << "  " + QString::fromLatin1(name) + ": " + qEnvironmentVariable(name);
        }
        out << "";
    } catch (const std::exception& error) {
        out << "System Info Error: " + QString::fromUtf8(error.what()) << "";
    }
    return out;
}
