// A test file as the declared-slots check reads it: three test functions, a data table, the
// fixture functions and a private helper, which are no test functions of their own.
class SampleHelperChild : public QObject
{
    Q_OBJECT

private slots:
    void runAsChild() {}
};

class SampleTest : public QObject
{
    Q_OBJECT

    int _state = 0;

private slots:
    void init() {}
    void cleanup() {}
    void first() {}
    void second_data() {}
    void second()
    {
        QCOMPARE(_state, 0);
    }

public slots:
    void third();

private:
    void helperThatIsNoTest() {}
};

void SampleTest::third() {}

QV_REGISTER_TEST(SampleHelperChild)
QV_REGISTER_TEST(SampleTest)
