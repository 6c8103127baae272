/*
 * Keeps a byte stream as a deque of windows onto shared arrays and hands it out from the front,
 * either copied into one array or as further windows. Reads are clamped to the bytes held, and
 * both taking methods go through consume, which keeps _length and _headOffset in step with the
 * deque.
 */
#include "services/engine/relay/ByteQueue.h"

#include <algorithm>

void ByteQueue::add(const QByteArray& chunk)
{
    add(Piece{chunk, 0, chunk.size()});
}

void ByteQueue::add(Piece piece)
{
    // An empty piece at the front would keep takeViews looping forever, as it could take 0 bytes
    // from it and consume(0) removes nothing.
    if (piece.size <= 0)
        return;
    _length += piece.size;
    _chunks.push_back(std::move(piece));
}

QByteArray ByteQueue::peek(qsizetype n) const
{
    const qsizetype wanted = std::min(n, _length);
    QByteArray out;
    if (wanted <= 0)
        return out;
    out.reserve(wanted);
    // Only the first chunk can be partly consumed, so the offset drops to 0 after it. With chunks
    // of 4 and 6 bytes, a head offset of 3 and n = 5, the parts are 1 and 4 bytes.
    qsizetype offset = _headOffset;
    for (const Piece& piece : _chunks) {
        const qsizetype part = std::min(piece.size - offset, wanted - out.size());
        out.append(piece.view().sliced(offset, part));
        offset = 0;
        if (out.size() == wanted)
            break;
    }
    return out;
}

QByteArray ByteQueue::take(qsizetype n)
{
    QByteArray out = peek(n);
    consume(out.size());
    return out;
}

QList<ByteQueue::Piece> ByteQueue::takeViews(qsizetype n)
{
    qsizetype remaining = std::min(n, _length);
    QList<Piece> pieces;
    while (remaining > 0) {
        Piece& head = _chunks.front();
        const qsizetype available = head.size - _headOffset;
        const qsizetype part = std::min(available, remaining);
        pieces.append(Piece{head.chunk, head.offset + _headOffset, part});
        remaining -= part;
        // Comes after the piece is built: it may pop the chunk that head refers to, and the
        // piece's own share keeps the bytes alive.
        consume(part);
    }
    return pieces;
}

void ByteQueue::clear()
{
    _chunks.clear();
    _headOffset = 0;
    _length = 0;
}

// n must not exceed _length, which the callers ensure by clamping; otherwise front() would be
// called on an empty deque.
void ByteQueue::consume(qsizetype n)
{
    _length -= n;
    while (n > 0) {
        Piece& head = _chunks.front();
        const qsizetype available = head.size - _headOffset;
        if (n < available) {
            _headOffset += n;
            return;
        }
        n -= available;
        _chunks.pop_front();
        _headOffset = 0;
    }
}
