#pragma once

#include "models/Server.h"
#include "storage/records/RecordAdapter.h"

#include <memory>

class DataProtector;
class RecordFields;
class RecordValue;

// The layout of a Server in the record store (box "servers"), type id 1: the field count 47,
// then the fields 0 to 46 in the order of Server's members, each as its number and one typed
// value. hysteria2PortRange is not stored. The credentials password, vlessUuid and
// hysteria2Password (fields 18, 23, 42), the share link vlessUrl that carries the VLESS id
// (28) and ovpnConfig, which may hold an inline private key (19), are stored protected through
// the DataProtector given; a plain text left by an earlier version still reads. Writes no log
// lines.
class ServerAdapter final : public RecordAdapter<Server>
{
public:
    static constexpr int defaultTypeId = 1;
    static constexpr quint8 fieldCount = 47;

    explicit ServerAdapter(std::shared_ptr<DataProtector> protector, int typeId = defaultTypeId)
        : RecordAdapter(typeId), _protector(std::move(protector))
    {
    }

    // Raises when there is no protector or protection fails: a secret is never stored plainly.
    void write(RecordWriter& writer, const Server& server) const override;
    // Raises RecordFormatError when the data ends early, a required field (0 to 13, 21) is
    // missing, a value is of another kind, or a protected field cannot be unprotected.
    Server read(RecordReader& reader) const override;

private:
    RecordValue protectedValue(const std::optional<QString>& secret) const;
    std::optional<QString> unprotectedValue(const RecordFields& fields, int number) const;
    DataProtector& protector() const;

    std::shared_ptr<DataProtector> _protector;
};
