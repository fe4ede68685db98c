#pragma once

#include "services/chat/chat_service.h"
#include "storage/key_value_storage.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class UsageTrackingService;

// The system part of a chat request: system messages in their final order, to go before the
// history, and the output-token limit (none: no limit is sent).
struct ChatRequestContext {
    QList<ChatMessage> messages;
    std::optional<int> maxTokens;
};

// What the request context needs of a prompt preset.
struct PromptPresetChoice {
    QString id;
    QString prompt;
    bool isDefault = false;
};

// Builds the system messages of one chat request: local time, approximate location, the
// selected assistant prompt, the output-length instruction and the reply language. Every
// preference is read fresh on each call; nothing is kept between requests. UI thread.
class ChatRequestContextService {
public:
    struct Dependencies {
        // The settings-file store: the date-and-time switch, the selected preset ids and the
        // user's own presets (their keys are in the preference table).
        std::shared_ptr<KeyValueStorage> preferences;
        // The communication language tag ("en", "zh-Hant").
        std::function<QString()> communicationLanguage;
        // The built-in presets of text and of voice turns, in list order.
        QList<PromptPresetChoice> chatPresets;
        QList<PromptPresetChoice> voicePresets;
        // The selected output-length preset's token limit (the default preset's when the
        // selection matches none), once the stored selection has loaded. Throws when the
        // output-length configuration cannot be had.
        std::function<QCoro::Task<int>()> maxOutputTokens;
        // Source of the approximate location; none leaves the location message out.
        std::shared_ptr<UsageTrackingService> usageTracking;
        // The local wall clock with its time zone; default QDateTime::currentDateTime.
        std::function<QDateTime()> clock;
    };

    explicit ChatRequestContextService(Dependencies dependencies);

    // Never fails: each step that can fail has its own fallback, logged.
    QCoro::Task<ChatRequestContext> buildRequestContext(bool voice, bool includeDateTime = false,
                                                        bool includeLocation = false) const;

    // "2026-03-05T09:07:02+01:00 (CET)": the time, its offset from UTC and the zone's name.
    static QString formatLocalTimeWithTimezone(const QDateTime &time);
    // The English name of the language a tag resolves to ("German"); the tag upper-cased when
    // the look-up fails.
    static QString resolveLanguageName(const QString &tag);
    // The user's presets from their stored JSON array; none for missing, blank or unreadable
    // text (the last logged).
    static QList<PromptPresetChoice> decodeCustomPromptPresets(const std::optional<QString> &text);

private:
    // Static, on copies of the dependencies: the caller may let go of the service while a step
    // is awaited.
    static QCoro::Task<QString> _resolveConfiguredAssistantPrompt(Dependencies deps, bool voice);
    static QCoro::Task<bool> _shouldIncludeDateTimeInPrompt(std::shared_ptr<KeyValueStorage> preferences);
    static QCoro::Task<ChatRequestContext> build(Dependencies deps, bool voice, bool includeDateTime,
                                                 bool includeLocation);

    Dependencies m_deps;
};

} // namespace zolvi
