/*
 * Carries values between JSON and QVariant and hands results to QML callbacks. fromJson() walks
 * the value recursively, while toJson() goes through JSON text. In detail, call() delivers a
 * result and logFailure() records an exception.
 */
#include "providers/QmlReply.h"

#include "base/Console.h"

#include <QJSEngine>
#include <QJsonDocument>
#include <QVariantList>
#include <QVariantMap>

namespace QmlReply {

QVariant fromJson(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        // A valid variant holding null, unlike the invalid one from the default branch.
        return QVariant::fromValue(nullptr);
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return qlonglong(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        // Kept apart from the signed case because values above 2^63 - 1 do not fit in qlonglong.
        return qulonglong(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return JsonUtil::toQString(value.get_ref<const std::string&>());
    case Json::value_t::array: {
        QVariantList list;
        for (const Json& item : value)
            list.append(fromJson(item));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(JsonUtil::toQString(it.key()), fromJson(it.value()));
        return map;
    }
    default:
        return QVariant();
    }
}

Json toJson(const QVariant& value)
{
    // QJsonDocument holds only an array or object at the top, so a scalar is wrapped: 5 becomes
    // [5], and at(0) takes it out again. Text that does not parse gives null.
    const QByteArray text = QJsonDocument::fromVariant(QVariantList{value}).toJson(QJsonDocument::Compact);
    const std::optional<Json> parsed = JsonUtil::parse(text);
    return parsed && parsed->is_array() && parsed->size() == 1 ? parsed->at(0) : Json();
}

namespace detail {

void call(QObject* receiver, const QJSValue& callback, const std::optional<QVariant>& result)
{
    if (!callback.isCallable())
        return;
    QJSValueList arguments;
    // No result means a call without arguments; an invalid result, or a receiver without an
    // engine, means one null argument.
    if (result) {
        QJSEngine* engine = qjsEngine(receiver);
        if (engine && result->isValid())
            arguments.append(engine->toScriptValue(*result));
        else
            arguments.append(QJSValue(QJSValue::NullValue));
    }
    // A script exception comes back as an error value, so it has to be tested for here.
    const QJSValue answer = callback.call(arguments);
    if (answer.isError())
        Console::log(QStringLiteral("QmlReply"), "The result function failed: " + answer.toString());
}

void logFailure(const std::exception_ptr& error)
{
    try {
        // Rethrowing is the way to reach the stored exception's type; error must not be null.
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        Console::log(QStringLiteral("QmlReply"), "A call for QML failed: " + QString::fromUtf8(failure.what()));
    } catch (...) {
        Console::log(QStringLiteral("QmlReply"), QStringLiteral("A call for QML failed with an unknown error"));
    }
}

} // namespace detail
} // namespace QmlReply
