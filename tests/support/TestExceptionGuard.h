#pragma once

#include <QMetaObject>
#include <QObject>

// QtTest 6.4 lets an exception out of a test function end the whole binary (it logs it and
// throws it on), so one throwing function hides the results of all that follow. This object
// stands in for the test object when QtTest runs it: it shows QtTest the test class's own
// meta-object with the call entry replaced, so that every test function, data function and
// init/cleanup runs inside a try block, and an exception becomes a failure of the function
// that threw it. The test object itself sees nothing of this.
class TestExceptionGuard : public QObject
{
public:
    explicit TestExceptionGuard(QObject* test);
    ~TestExceptionGuard() override;

    const QMetaObject* metaObject() const override;
    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;

private:
    static void guardedStaticMetacall(QObject* ignored, QMetaObject::Call call, int id, void** arguments);
    static void reportException();

    QMetaObject _shownMetaObject;
};
