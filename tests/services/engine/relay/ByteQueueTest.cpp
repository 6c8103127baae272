/*
 * Checks a queue that takes in byte chunks and gives them back as one continuous stream. peek()
 * and take() return the bytes joined together, while takeViews() returns pieces that refer to the
 * stored chunks without copying them. Asking for more than is queued returns what there is.
 */
#include "services/engine/relay/ByteQueue.h"
#include "support/TestRegistry.h"

#include <QTest>

class ByteQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void readsChunksAsOneStream()
    {
        ByteQueue queue;
        queue.add(QByteArray("abc"));
        // An empty chunk adds nothing, so the length is 3 + 0 + 4 = 7.
        queue.add(QByteArray());
        queue.add(QByteArray("defg"));
        QCOMPARE(queue.length(), 7);
        QCOMPARE(queue.peek(5), QByteArray("abcde"));
        QCOMPARE(queue.length(), 7);
        QCOMPARE(queue.take(2), QByteArray("ab"));
        // Crosses a chunk boundary: c is left over from the first chunk, de comes from the next.
        QCOMPARE(queue.take(3), QByteArray("cde"));
        QCOMPARE(queue.peek(100), QByteArray("fg"));
        QCOMPARE(queue.take(100), QByteArray("fg"));
        QVERIFY(queue.isEmpty());
        QCOMPARE(queue.peek(1), QByteArray());
        QCOMPARE(queue.take(0), QByteArray());
    }

    void takeViewsSharesWholeChunksAndWindowsTheRest()
    {
        const QByteArray first("0123456789");
        const QByteArray second("abcdef");
        ByteQueue queue;
        queue.add(first);
        queue.add(second);

        // Ten bytes are exactly the first chunk, so it comes back whole.
        const QList<ByteQueue::Piece> whole = queue.takeViews(10);
        QCOMPARE(whole.size(), 1);
        QVERIFY(whole[0].isWholeChunk());
        QCOMPARE(whole[0].chunk.constData(), first.constData()); // the received array itself

        queue.add(QByteArray("XYZ"));
        const QList<ByteQueue::Piece> split = queue.takeViews(4);
        QCOMPARE(split.size(), 1);
        QVERIFY(!split[0].isWholeChunk());
        QCOMPARE(split[0].view(), QByteArrayView("abcd"));
        // The same data pointer shows that the piece is a window on the original array, not a
        // copy.
        QCOMPARE(split[0].chunk.constData(), second.constData());

        const QList<ByteQueue::Piece> rest = queue.takeViews(100);
        QCOMPARE(rest.size(), 2);
        QCOMPARE(rest[0].view(), QByteArrayView("ef"));
        QCOMPARE(rest[1].view(), QByteArrayView("XYZ"));
        QVERIFY(queue.isEmpty());
    }

    void aWindowAddedIsReadLikeAChunk()
    {
        ByteQueue queue;
        // Only the last four of the eight bytes belong to the window; head must not show up in the
        // stream.
        queue.add(ByteQueue::Piece{QByteArray("headTAIL"), 4, 4});
        queue.add(ByteQueue::Piece{QByteArray("x"), 0, 0}); // empty: ignored
        QCOMPARE(queue.length(), 4);
        QCOMPARE(queue.take(4), QByteArray("TAIL"));
    }

    void clearForgetsEverything()
    {
        ByteQueue queue;
        queue.add(QByteArray("abc"));
        queue.take(1);
        // The take before this leaves the read position inside a chunk. clear() must reset it too,
        // or the z added next would be skipped.
        queue.clear();
        QCOMPARE(queue.length(), 0);
        queue.add(QByteArray("z"));
        QCOMPARE(queue.take(5), QByteArray("z"));
    }
};

QV_REGISTER_TEST(ByteQueueTest)
#include "ByteQueueTest.moc"
