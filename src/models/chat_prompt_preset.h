#pragma once

#include "utils/json_utils.h"

#include <QList>
#include <QString>

namespace zolvi {

// A system prompt the user picks for text chat or voice chat. Immutable.
struct ChatPromptPreset {
    QString id;
    QString name;
    QString prompt; // used trimmed
    bool isDefault = false;
    bool isCustom = true;

    // {"id", "name", "prompt", "isDefault", "isCustom"} in that order.
    OrderedJson toJson() const;
    // id, name and prompt must be strings; the flags optional booleans (absent or null: false, true).
    // Anything else throws TypeError.
    static ChatPromptPreset fromJson(const OrderedJson &json);

    static const QList<ChatPromptPreset> &builtInChatPresets();
    static const QList<ChatPromptPreset> &builtInVoicePresets();

    bool operator==(const ChatPromptPreset &) const = default;
};

} // namespace zolvi
