/*
 * Builds the backend's refusal bodies in English and, where a translation exists, in Chinese.
 * refusal() hands its text to of(), which tries an exact-match table first and then a pattern for
 * the upload size message, whose number varies.
 */
#include "support/backend/SandboxChinese.h"

#include <QHash>
#include <QRegularExpression>

QString SandboxChinese::of(const QString& english)
{
    // Keys are matched character for character, so rewording a message at its sender without
    // changing it here drops its Chinese.
    static const QHash<QString, QString> words{
        {"Invalid or expired token", "登录已过期，请重新登录"},
        {"Invalid email or password", "邮箱或密码错误"},
        {"Please enter a valid email address", "请输入有效的电子邮箱"},
        {"The password must be at least 6 characters", "密码至少需要 6 个字符"},
        {"This email is already registered", "该邮箱已被注册"},
        {"The current password is incorrect", "当前密码不正确"},
        {"The new password must be at least 6 characters", "新密码至少需要 6 个字符"},
        {"Invalid voucher code", "优惠券代码无效"},
        {"This voucher has expired", "该优惠券已过期"},
        {"This voucher has already been used", "该优惠券已被使用"},
        {"This voucher is not valid for the selected plan", "该优惠券不适用于所选套餐"},
        {"Invalid amount", "金额无效"},
        {"Voucher applied", "优惠券已应用"},
        {"Invalid plan", "套餐无效"},
        {"Payment session not found", "未找到支付会话"},
        {"Order does not exist", "订单不存在"},
        {"Method not allowed", "不允许的请求方法"},
        {"No file uploaded", "未上传文件"},
        {"The log could not be stored", "日志无法保存"},
    };
    if (const auto found = words.constFind(english); found != words.constEnd())
        return *found;
    // The limit is captured and carried over: "File too large: the limit is 5 MB" becomes
    // "文件过大：上限为 5 MB".
    static const QRegularExpression tooLarge(QStringLiteral("^File too large: the limit is (\\d+) MB$"));
    if (const QRegularExpressionMatch match = tooLarge.match(english); match.hasMatch())
        return QStringLiteral("文件过大：上限为 %1 MB").arg(match.captured(1));
    return QString();
}

Json SandboxChinese::refusal(const QString& english)
{
    Json body{{"success", false}, {"message", english.toStdString()}};
    // A text without a translation goes out with no "message_zh" at all, not with an empty one.
    if (const QString chinese = of(english); !chinese.isEmpty())
        body["message_zh"] = chinese.toStdString();
    return body;
}
