/*
 * Builds two fake installers in memory and registers them on a FakeBackend, together with the
 * update-check answer that points at one of them. install serves both files first and then calls
 * offer, so the announced URL already has something behind it. After that, offer may be called
 * alone to announce the other installer. The bytes are rebuilt from constants at each call, so the
 * file served and the size announced agree without any stored state.
 */
#include "support/backend/SandboxUpdates.h"

#include "base/Json.h"
#include "support/backend/FakeBackend.h"

namespace {
// "MZ" first, as a Windows program begins; the rest says what the file is to whoever opens it.
QByteArray installerBytes(const char* kind)
{
    // The explicit length keeps the final zero byte; as a plain C string the literal would end
    // before it and give three bytes.
    QByteArray bytes("MZ\x90\x00", 4);
    // The kind text is the only difference between the two files, so it alone makes their contents
    // distinguishable.
    bytes += QByteArray("Quorvia sandbox installer ") + kind + " (never run)\n";
    bytes += QByteArray(4096, '\0');
    return bytes;
}
} // namespace

QByteArray SandboxUpdates::signedInstaller()
{
    return installerBytes("signed by the publisher");
}

QByteArray SandboxUpdates::unsignedInstaller()
{
    return installerBytes("without a signature");
}

QString SandboxUpdates::downloadPath(Installer installer)
{
    return installer == Installer::signedByPublisher ? QStringLiteral("/downloads/Quorvia_1.0.200_setup.exe")
                                                     : QStringLiteral("/downloads/Quorvia_1.0.200_setup_unsigned.exe");
}

void SandboxUpdates::install(FakeBackend& backend, Installer offered)
{
    for (const Installer installer : {Installer::signedByPublisher, Installer::withoutSignature})
        backend.setAnswer(downloadPath(installer),
                          FakeBackend::Answer::raw(200,
                                                   installer == Installer::signedByPublisher ? signedInstaller() : unsignedInstaller(),
                                                   "application/octet-stream"));
    offer(backend, offered);
}

void SandboxUpdates::offer(FakeBackend& backend, Installer installer)
{
    // The size comes from the same builder that install serves, so a change to the padding or text
    // needs no second edit here. It goes out as a decimal string, not a JSON number.
    const qsizetype size = (installer == Installer::signedByPublisher ? signedInstaller() : unsignedInstaller()).size();
    backend.setAnswer(FakeBackend::admin("/api/app-update/check"),
                      FakeBackend::Answer::json({{"success", true},
                                                 {"current_version", "1.0.152"},
                                                 {"latest_version", latestVersion},
                                                 {"update_available", true},
                                                 {"force_update", false},
                                                 {"update_url", JsonUtil::toStd(backend.origin(0) + downloadPath(installer))},
                                                 {"changelog", "Faster connects / 连接更快\nSmarter server choice / 服务器选择更智能"},
                                                 {"release_date", "2024-05-01"},
                                                 {"file_size", std::to_string(size)}}));
}
