#pragma once

#include "services/conversations/conversation_records_model.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace zolvi {

// Makes the core's records model known to QML by name (views bind to `chat.records`).
struct ConversationRecordsModelForeign {
    Q_GADGET
    QML_FOREIGN(zolvi::ConversationRecordsModel)
    QML_NAMED_ELEMENT(ConversationRecordsModel)
    QML_UNCREATABLE("owned by the chat screen's state")
};

} // namespace zolvi
