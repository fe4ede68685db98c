#pragma once

#include <QString>

#include <map>
#include <optional>

namespace zolvi {

// Texts of transcribed speech segments, whose transcriptions finish in any order, given back
// in the order the segments were spoken (ascending segment id; the detector's first is 1).
class OrderedTranscriptBuffer {
public:
    // Stores the trimmed text under the id; ids below 1 and blank texts are ignored. A known
    // id takes the new text and keeps its place.
    void addSegment(int segmentId, const QString &text);
    // The texts in id order joined by one space; none (never "") when empty.
    std::optional<QString> buildTranscript() const;
    // The text under the highest id; none when empty.
    std::optional<QString> latestSegmentText() const;
    bool isEmpty() const { return m_segments.empty(); }
    int length() const { return static_cast<int>(m_segments.size()); }
    void clear() { m_segments.clear(); }

private:
    std::map<int, QString> m_segments;
};

} // namespace zolvi
