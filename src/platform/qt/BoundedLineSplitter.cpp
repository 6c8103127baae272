/*
 * Splits a byte stream into lines of bounded length, wherever the chunks break. _pending carries
 * an unfinished line from one feed() to the next, and _droppingRest stays set from a cut until
 * that line's newline. finish() hands out the rest after the last chunk and readies the object for
 * another stream.
 */
#include "platform/qt/BoundedLineSplitter.h"

#include <algorithm>
#include <utility>

namespace {
// The length of the UTF-8 sequence a lead byte starts; 1 for anything else.
int sequenceLength(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}
} // namespace

BoundedLineSplitter::BoundedLineSplitter(qsizetype maxLineBytes) : _maxLineBytes(std::max<qsizetype>(1, maxLineBytes)) {}

QByteArray BoundedLineSplitter::cutMark(qsizetype maxLineBytes)
{
    return QStringLiteral("\u2026[line cut at %1 bytes]").arg(maxLineBytes).toUtf8();
}

QByteArray BoundedLineSplitter::cut(QByteArray line) const
{
    // A character split by the cut would turn into a replacement character: keep it whole
    // or not at all.
    qsizetype start = line.size() - 1;
    // Steps back over continuation bytes, three at most, to the byte that starts the last
    // character.
    while (start > 0 && line.size() - start < 4 && (uchar(line[start]) & 0xC0) == 0x80)
        --start;
    // A line ending in E2 82 lacks the third byte that E2 announces, so both go; a full E2 82 AC
    // stays.
    if (start >= 0 && start + sequenceLength(uchar(line[start])) > line.size())
        line.truncate(start);
    return line + cutMark(_maxLineBytes);
}

QList<QByteArray> BoundedLineSplitter::feed(QByteArrayView chunk)
{
    QList<QByteArray> lines;
    qsizetype position = 0;
    while (position < chunk.size()) {
        const qsizetype newline = chunk.indexOf('\n', position);
        const qsizetype end = newline < 0 ? chunk.size() : newline;
        const QByteArrayView segment = chunk.sliced(position, end - position);
        if (!_droppingRest) {
            // Never negative, as _pending stays within the limit. With a limit of 10 and 8 bytes
            // pending, 2 more fit; a third causes the cut.
            const qsizetype room = _maxLineBytes - _pending.size();
            if (segment.size() <= room) {
                _pending += segment;
            } else {
                _pending += segment.first(room);
                lines << cut(std::exchange(_pending, {}));
                _droppingRest = true;
            }
        }
        if (newline < 0)
            break;
        // The cut line was already handed out, so its newline only ends the dropping.
        if (_droppingRest)
            _droppingRest = false;
        else
            lines << std::exchange(_pending, {});
        position = newline + 1;
    }
    return lines;
}

std::optional<QByteArray> BoundedLineSplitter::finish()
{
    _droppingRest = false;
    if (_pending.isEmpty())
        return std::nullopt;
    return std::exchange(_pending, {});
}
