#pragma once

#include <QObject>

// The signal behind Async::Completer (a template cannot carry Q_OBJECT).
class CompletionSignal : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void completed();
};
