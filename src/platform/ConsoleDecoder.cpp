/*
 * Converts console bytes to text and back, trying UTF-8, then GB18030, then Latin-1, which accepts
 * every byte. UTF-8 comes first because its strict form rejects most other encodings: the GBK
 * bytes C4 E3 fail there and then decode as one Chinese character.
 */
#include "platform/ConsoleDecoder.h"

#include <QStringDecoder>
#include <QStringEncoder>

QString ConsoleDecoder::decode(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Assigning to a QString runs the conversion, so hasError() means something only after this
    // line.
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder gbk("GB18030");
    if (gbk.isValid()) {
        QString decoded = gbk.decode(bytes);
        if (!gbk.hasError())
            return decoded;
    }
    return QString::fromLatin1(bytes);
}

QByteArray ConsoleDecoder::encodeGbk(const QString& text)
{
    QStringEncoder gbk("GB18030");
    if (!gbk.isValid())
        return text.toUtf8();
    return gbk.encode(text);
}
