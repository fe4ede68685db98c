/*
 * Keeps trimmed texts in a map sorted by id, so arrival order does not matter: adding 2 "b" and
 * then 1 "a" builds "a b".
 */
#include "utils/ordered_transcript_buffer.h"

#include <QStringList>

namespace zolvi {

void OrderedTranscriptBuffer::addSegment(int segmentId, const QString &text)
{
    const QString trimmed = text.trimmed();
    if (segmentId < 1 || trimmed.isEmpty())
        return;
    m_segments[segmentId] = trimmed;
}

std::optional<QString> OrderedTranscriptBuffer::buildTranscript() const
{
    if (m_segments.empty())
        return std::nullopt;
    QStringList parts;
    for (const auto &[id, text] : m_segments)
        parts.append(text);
    return parts.join(QLatin1Char(' '));
}

std::optional<QString> OrderedTranscriptBuffer::latestSegmentText() const
{
    if (m_segments.empty())
        return std::nullopt;
    // The last map entry has the highest id, which need not be the latest added.
    return m_segments.rbegin()->second;
}

} // namespace zolvi
