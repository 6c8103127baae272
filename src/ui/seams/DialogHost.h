#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// What a screen asks to be shown as a modal dialog: the view (the name of its file without
// ".qml", in whichever folder of the views it is), its initial properties, and whether a click
// outside closes it.
struct DialogRequest
{
    QString view;
    QVariantMap properties;
    bool dismissible = false;
};

// Opens the modal dialogs of the screens. Every dialog reports the user's choice by the value
// it closes with; tests script those values.
class DialogHost
{
public:
    virtual ~DialogHost() = default;
    // Completes once the dialog has closed, with its value; an invalid value when it closed
    // without one (a click outside) or could not be shown.
    virtual QCoro::Task<QVariant> open(DialogRequest request) = 0;
};
