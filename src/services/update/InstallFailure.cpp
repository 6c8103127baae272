/*
 * Builds the message for an installer that could not be run, in English or Chinese. The English
 * text is made once at construction and becomes the exception's what(); the Chinese one is put
 * together on request from the stored kind, detail and refusal. A new kind needs a case in both
 * switches, or it falls through to the plain detail and the English text.
 */
#include "services/update/InstallFailure.h"

namespace {

QString englishText(InstallFailure::Kind kind, const QString& detail)
{
    switch (kind) {
    case InstallFailure::Kind::fileMissing:
        return "Installer file not found: " + detail;
    // The detail is the whole message here, so whoever throws this kind must pass a full sentence.
    case InstallFailure::Kind::notCopied:
        return detail;
    case InstallFailure::Kind::noSignatureCheck:
        return QStringLiteral("No signature check is available; the installer was not started");
    case InstallFailure::Kind::signatureInvalid:
        return "The installer's signature is not valid: " + detail;
    case InstallFailure::Kind::notStarted:
        return "The installer could not be started: " + detail;
    }
    return detail;
}

// The verifier's reason in Chinese; its own (English) words only where no kind is known.
QString chineseRefusal(SignatureVerdict::Refusal refusal, const QString& detail)
{
    switch (refusal) {
    case SignatureVerdict::Refusal::unverifiable:
        return QStringLiteral("此系统无法验证代码签名");
    case SignatureVerdict::Refusal::notSigned:
        return QStringLiteral("没有有效的数字签名");
    case SignatureVerdict::Refusal::otherPublisher:
        return QStringLiteral("签名者不是预期的发布者");
    case SignatureVerdict::Refusal::unreadable:
        return QStringLiteral("无法读取文件以验证签名");
    case SignatureVerdict::Refusal::none:
        // With no known refusal the detail is shown as it came, so the Chinese prefix may be
        // followed by English words.
        break;
    }
    return detail;
}

} // namespace

// The base class is initialised first, so englishText reads detail before it is moved into
// _detail.
InstallFailure::InstallFailure(Kind kind, QString detail, SignatureVerdict::Refusal refusal)
    : std::runtime_error(englishText(kind, detail).toStdString()), _kind(kind), _detail(std::move(detail)), _refusal(refusal)
{
}

QString InstallFailure::text(bool chinese) const
{
    if (!chinese)
        return QString::fromStdString(what());
    switch (_kind) {
    case Kind::fileMissing:
        return "未找到安装程序: " + _detail;
    // The detail is left out here and for notStarted, so the Chinese text says less than the
    // English one.
    case Kind::notCopied:
        return QStringLiteral("无法将安装程序复制到私有文件夹");
    case Kind::noSignatureCheck:
        return QStringLiteral("无法验证签名，未启动安装程序");
    case Kind::signatureInvalid:
        return "安装程序的签名无效: " + chineseRefusal(_refusal, _detail);
    case Kind::notStarted:
        return QStringLiteral("无法启动安装程序");
    }
    return QString::fromStdString(what());
}
