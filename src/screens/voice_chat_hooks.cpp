/*
 * Keeps the process-wide hook slots through which the voice chat and the chat screen reach each
 * other without holding pointers to one another. One side puts a handler in a slot, the other
 * reads the slot when it has something to report, and voiceTurnHooks() bundles five of them for
 * the turn engine.
 */
#include "screens/voice_chat_hooks.h"

namespace zolvi {

ScreenHook &exitVoiceChatHook()
{
    // Created on the first call and shared by every later caller, so setter and reader meet in the
    // same object.
    static ScreenHook hook;
    return hook;
}

HookSlot<VoiceTurnHooks::Notice> &voiceAssistantResponseHook()
{
    static HookSlot<VoiceTurnHooks::Notice> hook;
    return hook;
}

HookSlot<VoiceTurnHooks::Notice> &voiceErrorHook()
{
    static HookSlot<VoiceTurnHooks::Notice> hook;
    return hook;
}

HookSlot<VoiceTurnHooks::Start> &voiceProgressiveStartHook()
{
    static HookSlot<VoiceTurnHooks::Start> hook;
    return hook;
}

HookSlot<VoiceTurnHooks::Speech> &voiceProgressiveChunkHook()
{
    static HookSlot<VoiceTurnHooks::Speech> hook;
    return hook;
}

HookSlot<VoiceTurnHooks::Speech> &voiceProgressiveFinishHook()
{
    static HookSlot<VoiceTurnHooks::Speech> hook;
    return hook;
}

HookSlot<VoiceTranscriptPreview> &voiceTranscriptPreviewHook()
{
    static HookSlot<VoiceTranscriptPreview> hook;
    return hook;
}

VoiceTurnHooks voiceTurnHooks()
{
    VoiceTurnHooks hooks;
    // The lambdas capture nothing and read their slot when invoked, so a bundle made before the
    // voice chat opens still finds handlers set later.
    hooks.start = [] { return voiceProgressiveStartHook().get(); };
    hooks.chunk = [] { return voiceProgressiveChunkHook().get(); };
    hooks.finish = [] { return voiceProgressiveFinishHook().get(); };
    hooks.response = [] { return voiceAssistantResponseHook().get(); };
    hooks.error = [] { return voiceErrorHook().get(); };
    return hooks;
}

void showVoiceTranscriptPreview(const std::optional<QString> &transcript)
{
    // The local copy keeps the handler alive during the call, even if the handler clears or
    // replaces the slot.
    if (const VoiceTranscriptPreview preview = voiceTranscriptPreviewHook().get())
        preview(transcript);
}

} // namespace zolvi
