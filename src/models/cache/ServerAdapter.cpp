/*
 * Stores a Server as a record of numbered fields and rebuilds it, with five credentials passing
 * through the data protector on the way. write protects them before the first byte goes out, and
 * read sends the same field numbers through unprotectedValue. The two directions are tied together
 * by the numbers alone, so a change on one side needs its match on the other. When protection
 * fails or its protector is missing, a RecordFormatError is thrown instead of a credential being
 * dropped quietly.
 */
#include "models/cache/ServerAdapter.h"

#include "platform/DataProtector.h"
#include "storage/records/RecordFields.h"
#include "storage/records/RecordFormatError.h"

DataProtector& ServerAdapter::protector() const
{
    // Checked at the moment of use, not earlier, so a server without credentials can be written,
    // and one with none or only plain ones read, while no protector is set.
    if (_protector == nullptr)
        throw RecordFormatError("no data protector: credentials cannot be stored");
    return *_protector;
}

RecordValue ServerAdapter::protectedValue(const std::optional<QString>& secret) const
{
    // An absent secret is stored as an empty value without touching the protector, which keeps
    // "none" distinct from a protected text.
    if (!secret)
        return RecordValue();
    const QString stored = protector().protectText(*secret);
    // A protector that failed yields the bare marker, which no read could ever open.
    if (stored == DataProtector::marker())
        throw RecordFormatError("protection failed: credentials cannot be stored");
    return stored;
}

std::optional<QString> ServerAdapter::unprotectedValue(const RecordFields& fields, int number) const
{
    const std::optional<QString> stored = fields.optionalText(number);
    // The marker test decides the path. A plain value is returned as it is and needs no protector;
    // once that server is written again, write stores it in protected form.
    if (!stored || !DataProtector::isProtectedText(*stored))
        return stored; // absent, or a plain value left by an earlier version
    std::optional<QString> plain = protector().unprotectText(*stored);
    // Returning none here would look like a server that has no such credential, and a later write
    // would then replace the stored one with nothing. The number in the message is the field
    // number used in write.
    if (!plain)
        throw RecordFormatError(QString("protected field %1 cannot be unprotected").arg(number));
    return plain;
}

void ServerAdapter::write(RecordWriter& writer, const Server& s) const
{
    // Protect first, so that a missing protector stores nothing at all.
    const RecordValue password = protectedValue(s.password);
    const RecordValue vlessUuid = protectedValue(s.vlessUuid);
    const RecordValue hysteria2Password = protectedValue(s.hysteria2Password);
    const RecordValue ovpnConfig = protectedValue(s.ovpnConfig);
    const RecordValue vlessUrl = protectedValue(s.vlessUrl);

    // The count goes first and has to equal the number of writeField calls below, which are
    // numbered 0 to 46, so 47. The numbers identify the fields in stored records: reusing or
    // shifting one would make read take existing data for another field. A new field takes the
    // next free number and raises the count.
    writer.writeByte(fieldCount);
    writer.writeField(0, s.id);
    writer.writeField(1, s.name);
    writer.writeField(2, s.location);
    writer.writeField(3, s.countryCode);
    writer.writeField(4, s.city);
    writer.writeField(5, s.country);
    writer.writeField(6, s.host);
    writer.writeField(7, s.port);
    writer.writeField(8, s.protocol);
    writer.writeField(9, s.isActive);
    writer.writeField(10, s.isFavorite);
    writer.writeField(11, s.ping);
    writer.writeField(12, s.load);
    writer.writeField(13, s.isPremium);
    writer.writeField(14, s.flagUrl);
    writer.writeField(15, s.latitude);
    writer.writeField(16, s.longitude);
    writer.writeField(17, s.username);
    // The protected copies prepared above are written here and at 19, 23, 28 and 42. Passing
    // s.password or its like directly would store the plain text, and read would accept it without
    // complaint.
    writer.writeField(18, password);
    writer.writeField(19, ovpnConfig);
    writer.writeField(20, s.lastConnected);
    writer.writeField(21, s.connectionCount);
    writer.writeField(22, s.vpnType);
    writer.writeField(23, vlessUuid);
    writer.writeField(24, s.vlessPublicKey);
    writer.writeField(25, s.vlessShortId);
    writer.writeField(26, s.vlessSni);
    writer.writeField(27, s.vlessFlow);
    writer.writeField(28, vlessUrl);
    writer.writeField(29, s.nameCn);
    writer.writeField(30, s.activeConnections);
    writer.writeField(31, s.maxConnections);
    writer.writeField(32, s.defaultSpeedLimit);
    writer.writeField(33, s.reducedSpeedLimit);
    writer.writeField(34, s.speedLimitThresholdGb);
    writer.writeField(35, s.regionOnlineCount);
    writer.writeField(36, s.regionTotalConnections);
    writer.writeField(37, s.vlessTransport);
    writer.writeField(38, s.vlessWsPath);
    writer.writeField(39, s.vlessWsHost);
    writer.writeField(40, s.xhttpPath);
    writer.writeField(41, s.xhttpHost);
    writer.writeField(42, hysteria2Password);
    writer.writeField(43, s.hysteria2Port);
    writer.writeField(44, s.hysteria2Sni);
    writer.writeField(45, s.hysteria2UpMbps);
    writer.writeField(46, s.hysteria2DownMbps);
}

Server ServerAdapter::read(RecordReader& reader) const
{
    // The record is taken from the reader once, and the fields are then picked by number. Numbers
    // 18, 19, 23, 28 and 42 must go through unprotectedValue, or the caller would get the
    // protected text as the credential. The integerOr fields have fallbacks, for example 200 for
    // maxConnections. hysteria2PortRange has no number in the record, so a server read back
    // carries none.
    const RecordFields f = RecordFields::read(reader);
    // Every field given: the reading rules of the JSON reader (defaults, premium rule) do not
    // apply to a stored record.
    return Server{
        .id = f.text(0),
        .name = f.text(1),
        .location = f.text(2),
        .countryCode = f.text(3),
        .city = f.text(4),
        .country = f.text(5),
        .host = f.text(6),
        .port = f.integer(7),
        .protocol = f.text(8),
        .isActive = f.boolean(9),
        .isFavorite = f.boolean(10),
        .ping = f.integer(11),
        .load = f.integer(12),
        .isPremium = f.boolean(13),
        .flagUrl = f.optionalText(14),
        .latitude = f.optionalReal(15),
        .longitude = f.optionalReal(16),
        .username = f.optionalText(17),
        .password = unprotectedValue(f, 18),
        .ovpnConfig = unprotectedValue(f, 19),
        .lastConnected = f.optionalDateTime(20),
        .connectionCount = f.integer(21),
        .vpnType = f.optionalText(22),
        .vlessUuid = unprotectedValue(f, 23),
        .vlessPublicKey = f.optionalText(24),
        .vlessShortId = f.optionalText(25),
        .vlessSni = f.optionalText(26),
        .vlessFlow = f.optionalText(27),
        .vlessUrl = unprotectedValue(f, 28),
        .nameCn = f.optionalText(29),
        .activeConnections = f.integerOr(30, 0),
        .maxConnections = f.integerOr(31, 200),
        .defaultSpeedLimit = f.optionalInteger(32),
        .reducedSpeedLimit = f.optionalInteger(33),
        .speedLimitThresholdGb = f.optionalInteger(34),
        .regionOnlineCount = f.integerOr(35, 0),
        .regionTotalConnections = f.integerOr(36, 0),
        .vlessTransport = f.optionalText(37),
        .vlessWsPath = f.optionalText(38),
        .vlessWsHost = f.optionalText(39),
        .xhttpPath = f.optionalText(40),
        .xhttpHost = f.optionalText(41),
        .hysteria2Password = unprotectedValue(f, 42),
        .hysteria2Port = f.optionalInteger(43),
        .hysteria2Sni = f.optionalText(44),
        .hysteria2UpMbps = f.optionalInteger(45),
        .hysteria2DownMbps = f.optionalInteger(46),
        .hysteria2PortRange = std::nullopt,
    };
}
