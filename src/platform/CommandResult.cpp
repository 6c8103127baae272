/*
 * Decodes a command's raw output on request and builds failed results.
 */
#include "platform/CommandResult.h"

#include "platform/ConsoleDecoder.h"

QString CommandResult::stdOutText() const
{
    return ConsoleDecoder::decode(stdOut);
}

QString CommandResult::stdErrText() const
{
    return ConsoleDecoder::decode(stdErr);
}

CommandResult CommandResult::failure(const QString& errorText)
{
    CommandResult result;
    result.exitCode = 1;
    // Stored as UTF-8, which ConsoleDecoder tries first, so stdErrText() gives the same text back.
    result.stdErr = errorText.toUtf8();
    return result;
}
