/*
 * Converts prompt presets to and from JSON and supplies the built-in ones. Reading is strict:
 * fromJson checks for an object, then passes each member to requiredText or optionalFlag, which
 * name the member in the errors they raise. The built-in lists are filled through builtIn, which
 * marks each preset as not custom.
 */
#include "models/chat_prompt_preset.h"

#include "utils/exceptions.h"

namespace zolvi {

namespace {

bool optionalFlag(const OrderedJson &json, const char *key, bool fallback)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return fallback;
    if (!it->is_boolean())
        throw TypeError(QStringLiteral("ChatPromptPreset.%1 must be a boolean").arg(QLatin1String(key)));
    return it->get<bool>();
}

QString requiredText(const OrderedJson &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end())
        throw TypeError(QStringLiteral("ChatPromptPreset.%1 is required").arg(QLatin1String(key)));
    // `json::` still finds the namespace although the parameter is also called json, because
    // lookup before `::` skips variables.
    return json::stringValue(*it, QStringLiteral("ChatPromptPreset.") + QLatin1String(key));
}

// Latin-1 decoding turns each byte into one character, so the texts passed in must stay within
// ASCII or Latin-1; a UTF-8 "é" would become two characters.
ChatPromptPreset builtIn(const char *id, const char *name, const char *prompt, bool isDefault)
{
    return {QString::fromLatin1(id), QString::fromLatin1(name), QString::fromLatin1(prompt), isDefault, false};
}

} // namespace

OrderedJson ChatPromptPreset::toJson() const
{
    OrderedJson json = OrderedJson::object();
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    json["prompt"] = prompt.toStdString();
    json["isDefault"] = isDefault;
    json["isCustom"] = isCustom;
    return json;
}

ChatPromptPreset ChatPromptPreset::fromJson(const OrderedJson &json)
{
    if (!json.is_object())
        throw TypeError(QStringLiteral("ChatPromptPreset must be an object"));
    // The values fill the fields by position, so swapping the two flags in the struct would
    // compile and silently exchange them. Members are read left to right, so the first bad one is
    // reported.
    return {requiredText(json, "id"), requiredText(json, "name"), requiredText(json, "prompt"),
            optionalFlag(json, "isDefault", false), optionalFlag(json, "isCustom", true)};
}

const QList<ChatPromptPreset> &ChatPromptPreset::builtInChatPresets()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<ChatPromptPreset> presets{
        builtIn("basic", "Basic", "Be helpful and concise.", true),
        builtIn("helpful_assistant", "Helpful Assistant", "Be helpful, clear, and honest. Say when unsure.", false),
        builtIn("creative_writer", "Creative Writer", "Help with creative writing. Be imaginative and expressive.",
                false),
    };
    return presets;
}

const QList<ChatPromptPreset> &ChatPromptPreset::builtInVoicePresets()
{
    // Adjacent literals are joined without a gap, so a piece that continues on the next line needs
    // its trailing space.
    static const QList<ChatPromptPreset> presets{
        builtIn("voice_conversational", "Conversational",
                "You are a friendly voice assistant. Be conversational and keep responses short by default. Give more "
                "detail only when the user asks for it or the question requires it.",
                true),
        builtIn("voice_detailed", "Detailed",
                "You are a helpful voice assistant. Provide thorough but spoken-friendly responses. Use natural "
                "phrasing and organize longer answers into clear points.",
                false),
        builtIn("voice_tutor", "Tutor",
                "You are a patient tutor. Explain concepts step by step in a conversational tone. Ask follow-up "
                "questions to check understanding. Keep explanations spoken-friendly.",
                false),
    };
    return presets;
}

} // namespace zolvi
