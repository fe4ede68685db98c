#pragma once

#include "utils/json_utils.h"
#include "utils/ordered_map.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

// The records of a workspace's tree (conversations, notes, folders), key -> value, in the order
// the store read them. A value is the decoded JSON object, the stored text as a JSON string when
// it was not JSON, or JSON null for a record stored without a value.
using ConversationMap = OrderedMap<QString, OrderedJson>;
// A snapshot handed out by the store: never changed, replaced whole. Never null.
using ConversationSnapshot = std::shared_ptr<const ConversationMap>;

// The JSON object stored for one conversation, note or folder:
// {"label", "type", "parent", "createdAt"[, "lastUpdate"]}, all texts.
namespace conversation_record {

inline const QString kRootKey = QStringLiteral("/");

inline const QString kLabel = QStringLiteral("label");
inline const QString kType = QStringLiteral("type");
inline const QString kParent = QStringLiteral("parent");
inline const QString kCreatedAt = QStringLiteral("createdAt");
inline const QString kLastUpdate = QStringLiteral("lastUpdate");

inline const QString kTypeConversation = QStringLiteral("conversation");
inline const QString kTypeNote = QStringLiteral("note");
inline const QString kTypeFolder = QStringLiteral("folder");

enum class Kind { Conversation, Note, Folder };

// A record in member order; "lastUpdate" only when given.
OrderedJson make(const QString &label, Kind kind, const QString &parent, const QDateTime &createdAt,
                 const std::optional<QDateTime> &lastUpdate = std::nullopt);

// The kind a value describes: "note" and "folder" by their type, anything else (no type, another
// text, a value that is not an object) a conversation.
Kind kindOf(const OrderedJson &value);
// "label" as text; the empty text when absent or not a text.
QString labelOf(const OrderedJson &value);
// "parent" as text; "/" when absent or not a text.
QString parentOf(const OrderedJson &value);

// ISO-8601 text of a local date-time without zone designator: "2024-03-07T09:05:01.250".
QString formatTimestamp(const QDateTime &time);
// Reads such a text back as local time (a zone designator, when present, is honoured); none when
// it is not a date-time.
std::optional<QDateTime> parseTimestamp(const QString &text);

} // namespace conversation_record

} // namespace zolvi
