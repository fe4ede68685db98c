/*
 * Builds a message from its parts, stamping it with the current local time when the caller gives
 * no timestamp.
 */
#include "models/message.h"

namespace zolvi {

Message::Message(QString id, QString role, QString content, QString conversationId, std::optional<QDateTime> timestamp)
    : id(std::move(id))
    , role(std::move(role))
    , content(std::move(content))
    , timestamp(timestamp ? *timestamp : QDateTime::currentDateTime())
    , conversationId(std::move(conversationId))
{
}

} // namespace zolvi
