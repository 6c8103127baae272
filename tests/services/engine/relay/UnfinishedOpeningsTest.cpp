#include "services/engine/relay/UnfinishedOpenings.h"
#include "support/ManualClock.h"
#include "support/TestRegistry.h"

#include <QTest>
#include <memory>
#include <vector>

// Which unfinished opening makes room for a new one, on a clock moved by hand: only those that
// wait on their client count, and of them only one that has waited the bound in all goes.
class UnfinishedOpeningsTest : public QObject
{
    Q_OBJECT

    static constexpr int limit = 4;
    static constexpr Millis bound{1000};

    ManualClock _clock;
    UnfinishedOpenings _openings{limit};
    std::vector<std::shared_ptr<UnfinishedOpenings::Opening>> _admitted;
    std::vector<std::shared_ptr<UnfinishedOpenings::Opening>> _evicted;

    std::shared_ptr<UnfinishedOpenings::Opening> admit()
    {
        _admitted.push_back(_openings.admit(-1, bound, [this](const auto& opening) { _evicted.push_back(opening); }));
        return _admitted.back();
    }

private slots:
    void init()
    {
        Clock::install(&_clock);
        _openings.clear();
        _admitted.clear();
        _evicted.clear();
    }

    void cleanup() { Clock::install(nullptr); }

    // A burst of clients whose bytes are all there: none waits on itself, none is closed.
    void connectionsThatDoNotWaitOnTheirClientNeverCount()
    {
        for (int i = 0; i < 100 * limit; ++i)
            admit();
        _clock.advanceSeconds(60);
        admit();
        QVERIFY(_evicted.empty());
    }

    // Clients that have just begun to wait are kept, beyond the limit; once the bound has
    // passed, each new connection closes the one that has waited longest.
    void aClientIsClosedOnlyAfterItWaitedTheBound()
    {
        for (int i = 0; i < 2 * limit; ++i) {
            admit()->startWaitingOnClient();
            _clock.advanceMilliseconds(10);
        }
        admit();
        QVERIFY(_evicted.empty());

        _clock.advanceMilliseconds(bound.count() - 75); // the first has waited the bound, the second not
        admit();
        QCOMPARE(_evicted.size(), size_t(1));
        QCOMPARE(_evicted.front(), _admitted.front());
        admit();
        QCOMPARE(_evicted.size(), size_t(1));

        _clock.advanceMilliseconds(bound.count());
        admit();
        QCOMPARE(_evicted.size(), size_t(2 * limit - (limit - 1))); // all but one below the limit
    }

    // The waits of a client that trickles its bytes add up; the time a connection waits on the
    // other side does not count, and a finished one leaves room.
    void onlyTheWaitsOnTheClientAddUp()
    {
        auto trickling = admit();
        auto waitingUpstream = admit();
        for (int i = 0; i < 20; ++i) { // a byte every tenth of the bound
            trickling->startWaitingOnClient();
            _clock.advanceMilliseconds(bound.count() / 10);
            trickling->stopWaitingOnClient();
        }
        trickling->startWaitingOnClient();
        for (int i = 0; i < limit - 1; ++i)
            admit()->startWaitingOnClient();
        _clock.advanceMilliseconds(bound.count() + 100);
        QCOMPARE(trickling->clientWait(), 3 * bound + 100ms);
        QCOMPARE(waitingUpstream->clientWait(), Millis(0));

        _admitted[2]->finished = true;
        admit();
        QVERIFY(_evicted.empty());

        admit()->startWaitingOnClient();
        admit();
        QCOMPARE(_evicted.size(), size_t(1));
        QCOMPARE(_evicted.front(), trickling);
    }
};

QV_REGISTER_TEST(UnfinishedOpeningsTest)
#include "UnfinishedOpeningsTest.moc"
