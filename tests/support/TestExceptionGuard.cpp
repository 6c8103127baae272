#include "support/TestExceptionGuard.h"

#include <QTest>
#include <exception>
#include <string>

namespace {
// One test object runs per process (TestMain), so its guard's state can be static: the moc's
// static call entry has no room for it.
QObject* guardedTestObject = nullptr;
decltype(QMetaObject::Data::static_metacall) guardedTestStaticMetacall = nullptr;
} // namespace

TestExceptionGuard::TestExceptionGuard(QObject* test) : _shownMetaObject(*test->metaObject())
{
    Q_ASSERT(!guardedTestObject);
    guardedTestObject = test;
    guardedTestStaticMetacall = _shownMetaObject.d.static_metacall;
    // The test functions are the test class's own slots (its base is QObject), so QMetaMethod
    // reaches them through this entry.
    _shownMetaObject.d.static_metacall = &TestExceptionGuard::guardedStaticMetacall;
}

TestExceptionGuard::~TestExceptionGuard()
{
    guardedTestObject = nullptr;
    guardedTestStaticMetacall = nullptr;
}

const QMetaObject* TestExceptionGuard::metaObject() const
{
    return &_shownMetaObject;
}

int TestExceptionGuard::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    try {
        return guardedTestObject->qt_metacall(call, id, arguments);
    } catch (...) {
        reportException();
        return -1;
    }
}

void TestExceptionGuard::guardedStaticMetacall(QObject*, QMetaObject::Call call, int id, void** arguments)
{
    try {
        guardedTestStaticMetacall(guardedTestObject, call, id, arguments);
    } catch (...) {
        reportException();
    }
}

// Called inside a catch block: names what was thrown as the failure of the running function.
void TestExceptionGuard::reportException()
{
    std::string what = "an exception of an unknown type";
    try {
        throw;
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
    }
    QTest::qFail(("unhandled exception: " + what).c_str(), __FILE__, __LINE__);
}
