#include "ui/signin/PasswordPair.h"

#include <QMetaProperty>
#include <QVariant>

PasswordPair::PasswordPair(QObject* parent) : QObject(parent) {}

void PasswordPair::setPasswordField(QObject* field)
{
    if (field == _password)
        return;
    disconnect(_passwordWatch);
    _password = field;
    _passwordWatch = watchText(field);
    emit fieldsChanged();
}

void PasswordPair::setConfirmationField(QObject* field)
{
    if (field == _confirmation)
        return;
    disconnect(_confirmationWatch);
    _confirmation = field;
    _confirmationWatch = watchText(field);
    emit fieldsChanged();
}

QMetaObject::Connection PasswordPair::watchText(QObject* field)
{
    if (!field)
        return {};
    const QMetaObject* type = field->metaObject();
    const QMetaProperty text = type->property(type->indexOfProperty("text"));
    if (!text.hasNotifySignal())
        return {};
    const QMetaMethod recheck = metaObject()->method(metaObject()->indexOfSlot("recheckConfirmation()"));
    return connect(field, text.notifySignal(), this, recheck);
}

void PasswordPair::recheckConfirmation()
{
    if (!_confirmation || !_confirmation->property("hasError").toBool())
        return;
    QVariant passed;
    QMetaObject::invokeMethod(_confirmation, "validate", Q_RETURN_ARG(QVariant, passed));
}
