#pragma once

#include "screens/screen_hooks.h"
#include "services/chat/voice_turn_relay.h"

#include <QString>

#include <functional>
#include <optional>

namespace zolvi {

using VoiceTranscriptPreview = std::function<void(std::optional<QString> transcript)>;

// The voice chat sets these six while it is open and clears them, with the preview hook, when
// it closes. A set exitVoiceChatHook also tells the chat screen that voice chat is open.
ScreenHook &exitVoiceChatHook();
HookSlot<VoiceTurnHooks::Notice> &voiceAssistantResponseHook();
HookSlot<VoiceTurnHooks::Notice> &voiceErrorHook();
HookSlot<VoiceTurnHooks::Start> &voiceProgressiveStartHook();
HookSlot<VoiceTurnHooks::Speech> &voiceProgressiveChunkHook();
HookSlot<VoiceTurnHooks::Speech> &voiceProgressiveFinishHook();
// Set by the chat screen each time it opens voice chat; the voice chat calls it with the live
// transcript, and with none to remove it.
HookSlot<VoiceTranscriptPreview> &voiceTranscriptPreviewHook();

// What the turn engine calls for a spoken turn: the slots above as they are at each call.
VoiceTurnHooks voiceTurnHooks();
// Calls the preview hook when one is set.
void showVoiceTranscriptPreview(const std::optional<QString> &transcript);

} // namespace zolvi
