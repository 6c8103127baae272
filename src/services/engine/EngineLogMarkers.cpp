/*
 * Plain substring tests that sort the outside engines' output and start errors; no state is kept,
 * so each answer depends only on the text passed in.
 */
#include "services/engine/EngineLogMarkers.h"

bool EngineLogMarkers::isNotableProxyClientLine(const QString& line)
{
    const QString lower = line.toLower();
    return lower.contains("started") || lower.contains("warning") || lower.contains("error")
        || lower.contains("failed");
}

bool EngineLogMarkers::isTun2socksStackReady(const QString& chunk)
{
    // Both markers must arrive in the same chunk, though not necessarily on the same line; the
    // match is case-sensitive.
    return chunk.contains("level=info") && chunk.contains("STACK");
}

bool EngineLogMarkers::isTun2socksFatal(const QString& chunk)
{
    return chunk.contains("fatal") || chunk.contains("failed");
}

bool EngineLogMarkers::isTun2socksCreatingAdapter(const QString& chunk)
{
    return chunk.toLower().contains("creating adapter");
}

bool EngineLogMarkers::isTun2socksStdoutNotableWhenConnected(const QString& chunk)
{
    return chunk.contains("level=error") || chunk.contains("level=warn") || chunk.contains("fatal");
}

bool EngineLogMarkers::isTun2socksStderrNotableWhenConnected(const QString& chunk)
{
    // Standard error adds "failed" to the markers used for standard output.
    return isTun2socksStdoutNotableWhenConnected(chunk) || chunk.contains("failed");
}

bool EngineLogMarkers::isAccessDenied(const QString& errorText)
{
    const QString lower = errorText.toLower();
    // The Chinese text is the message of a Chinese-language Windows.
    return errorText.contains(QString::fromUtf8("拒绝访问")) || lower.contains("access is denied")
        || lower.contains("permission denied");
}
