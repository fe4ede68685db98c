/*
 * Stores the streamed text and its format, then signals the change; both fields are set before
 * either signal, so slots read matching values.
 */
#include "screens/content/streaming_content.h"

namespace zolvi::content {

StreamingContent::StreamingContent(QObject *parent)
    : QObject(parent)
{
}

void StreamingContent::set(const QString &text, bool markdown)
{
    if (text == m_text && markdown == m_markdown)
        return;
    const bool wasEmpty = m_text.isEmpty();
    m_text = text;
    m_markdown = markdown;
    emit changed();
    if (wasEmpty != m_text.isEmpty())
        emit emptyChanged();
}

} // namespace zolvi::content
