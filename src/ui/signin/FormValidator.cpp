/*
 * Holds the form's fields weakly and reaches them by method and property name, so any fitting
 * object will do and a destroyed one is passed over.
 */
#include "ui/signin/FormValidator.h"

FormValidator::FormValidator(QObject* parent) : QObject(parent) {}

QVariantList FormValidator::fields() const
{
    QVariantList list;
    for (const QPointer<QObject>& field : _fields)
        list.append(QVariant::fromValue(field.data()));
    return list;
}

void FormValidator::setFields(const QVariantList& fields)
{
    _fields.clear();
    for (const QVariant& field : fields) {
        // Entries that hold no QObject are dropped.
        if (QObject* object = field.value<QObject*>())
            _fields.append(object);
    }
    emit fieldsChanged();
}

bool FormValidator::validate()
{
    bool valid = true;
    for (const QPointer<QObject>& field : _fields) {
        if (!field)
            continue;
        QVariant passed;
        // A field without a callable validate() makes the form invalid. The loop goes on after a
        // failure so that the later fields show their messages too.
        if (!QMetaObject::invokeMethod(field, "validate", Q_RETURN_ARG(QVariant, passed)) || !passed.toBool())
            valid = false;
    }
    return valid;
}

void FormValidator::clear()
{
    for (const QPointer<QObject>& field : _fields) {
        if (field)
            field->setProperty("errorText", QString());
    }
}
