#pragma once

#include "screens/screen_hooks.h"
#include "services/chat/voice_turn_relay.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace zolvi {

// A process-wide slot for one handler through which the chat screen and the voice chat talk.
// Like ScreenHook, clear(owner) by another owner leaves the handler in place and the handler is
// dropped once its owner is destroyed; reset() empties the slot whoever set it. UI thread only.
template <typename Handler>
class VoiceHookSlot {
public:
    void set(QObject *owner, Handler handler)
    {
        m_owner = owner;
        m_handler = std::move(handler);
    }
    void clear(QObject *owner)
    {
        if (m_owner == owner)
            reset();
    }
    void reset()
    {
        m_owner = nullptr;
        m_handler = nullptr;
    }
    bool isSet() const { return m_owner && m_handler; }
    // The handler (a copy: it may replace or clear the slot while it runs), or an empty one.
    Handler get() const { return isSet() ? m_handler : Handler(); }

private:
    QPointer<QObject> m_owner;
    Handler m_handler;
};

using VoiceTranscriptPreview = std::function<void(std::optional<QString> transcript)>;

// The voice chat sets these six while it is open and clears them, with the preview hook, when
// it closes. A set exitVoiceChatHook also tells the chat screen that voice chat is open.
ScreenHook &exitVoiceChatHook();
VoiceHookSlot<VoiceTurnHooks::Notice> &voiceAssistantResponseHook();
VoiceHookSlot<VoiceTurnHooks::Notice> &voiceErrorHook();
VoiceHookSlot<VoiceTurnHooks::Start> &voiceProgressiveStartHook();
VoiceHookSlot<VoiceTurnHooks::Speech> &voiceProgressiveChunkHook();
VoiceHookSlot<VoiceTurnHooks::Speech> &voiceProgressiveFinishHook();
// Set by the chat screen each time it opens voice chat; the voice chat calls it with the live
// transcript, and with none to remove it.
VoiceHookSlot<VoiceTranscriptPreview> &voiceTranscriptPreviewHook();

// What the turn engine calls for a spoken turn: the slots above as they are at each call.
VoiceTurnHooks voiceTurnHooks();
// Calls the preview hook when one is set.
void showVoiceTranscriptPreview(const std::optional<QString> &transcript);

} // namespace zolvi
