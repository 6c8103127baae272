#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

// A password and its confirmation, as the account forms ask for them. The confirmation's
// check reads the password too, so a message it shows ("Passwords do not match") is checked
// again on every change of either field: it goes as soon as the two are equal, whichever was
// corrected. A field with no message shown is left alone (messages come at submit). Fields
// are the shared text fields, or any object with a notifying "text", a "hasError" and a
// validate().
class PasswordPair : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* passwordField READ passwordField WRITE setPasswordField NOTIFY fieldsChanged)
    Q_PROPERTY(QObject* confirmationField READ confirmationField WRITE setConfirmationField NOTIFY fieldsChanged)
public:
    explicit PasswordPair(QObject* parent = nullptr);

    QObject* passwordField() const { return _password; }
    void setPasswordField(QObject* field);
    QObject* confirmationField() const { return _confirmation; }
    void setConfirmationField(QObject* field);

signals:
    void fieldsChanged();

private slots:
    void recheckConfirmation();

private:
    void setField(QPointer<QObject>& held, QMetaObject::Connection& watch, QObject* field);
    QMetaObject::Connection watchText(QObject* field);

    QPointer<QObject> _password;
    QPointer<QObject> _confirmation;
    QMetaObject::Connection _passwordWatch;
    QMetaObject::Connection _confirmationWatch;
};
