#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>

// A form's check on submit: every field's validate() runs (each shows its own message under
// itself), and the form is valid only when each of them passed. Fields are the shared text
// fields, or any object with a validate() that answers a bool and an "errorText".
class FormValidator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList fields READ fields WRITE setFields NOTIFY fieldsChanged)
public:
    explicit FormValidator(QObject* parent = nullptr);

    QVariantList fields() const;
    void setFields(const QVariantList& fields);

    // Runs every field's check; true when none reported an error.
    Q_INVOKABLE bool validate();
    // Clears every field's message.
    Q_INVOKABLE void clear();

signals:
    void fieldsChanged();

private:
    QList<QPointer<QObject>> _fields;
};
