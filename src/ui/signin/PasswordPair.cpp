/*
 * Connects each field's "text" notify signal to one slot that runs the confirmation's check again;
 * setField() serves both fields and keeps one connection for each.
 */
#include "ui/signin/PasswordPair.h"

#include <QMetaProperty>
#include <QVariant>

PasswordPair::PasswordPair(QObject* parent) : QObject(parent) {}

void PasswordPair::setPasswordField(QObject* field)
{
    setField(_password, _passwordWatch, field);
}

void PasswordPair::setConfirmationField(QObject* field)
{
    setField(_confirmation, _confirmationWatch, field);
}

void PasswordPair::setField(QPointer<QObject>& held, QMetaObject::Connection& watch, QObject* field)
{
    if (field == held)
        return;
    // The old field must let go first, or its edits would still trigger the recheck.
    disconnect(watch);
    held = field;
    watch = watchText(field);
    emit fieldsChanged();
}

QMetaObject::Connection PasswordPair::watchText(QObject* field)
{
    if (!field)
        return {};
    const QMetaObject* type = field->metaObject();
    const QMetaProperty text = type->property(type->indexOfProperty("text"));
    // A missing "text" property ends here too, as an invalid QMetaProperty has no notify signal.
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
    // The answer is not used; the call is made for the message that validate() updates.
    QMetaObject::invokeMethod(_confirmation, "validate", Q_RETURN_ARG(QVariant, passed));
}
