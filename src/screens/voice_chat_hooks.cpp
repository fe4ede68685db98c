#include "screens/voice_chat_hooks.h"

namespace zolvi {

ScreenHook &exitVoiceChatHook()
{
    static ScreenHook hook;
    return hook;
}

VoiceHookSlot<VoiceTurnHooks::Notice> &voiceAssistantResponseHook()
{
    static VoiceHookSlot<VoiceTurnHooks::Notice> hook;
    return hook;
}

VoiceHookSlot<VoiceTurnHooks::Notice> &voiceErrorHook()
{
    static VoiceHookSlot<VoiceTurnHooks::Notice> hook;
    return hook;
}

VoiceHookSlot<VoiceTurnHooks::Start> &voiceProgressiveStartHook()
{
    static VoiceHookSlot<VoiceTurnHooks::Start> hook;
    return hook;
}

VoiceHookSlot<VoiceTurnHooks::Speech> &voiceProgressiveChunkHook()
{
    static VoiceHookSlot<VoiceTurnHooks::Speech> hook;
    return hook;
}

VoiceHookSlot<VoiceTurnHooks::Speech> &voiceProgressiveFinishHook()
{
    static VoiceHookSlot<VoiceTurnHooks::Speech> hook;
    return hook;
}

VoiceHookSlot<VoiceTranscriptPreview> &voiceTranscriptPreviewHook()
{
    static VoiceHookSlot<VoiceTranscriptPreview> hook;
    return hook;
}

VoiceTurnHooks voiceTurnHooks()
{
    VoiceTurnHooks hooks;
    hooks.start = [] { return voiceProgressiveStartHook().get(); };
    hooks.chunk = [] { return voiceProgressiveChunkHook().get(); };
    hooks.finish = [] { return voiceProgressiveFinishHook().get(); };
    hooks.response = [] { return voiceAssistantResponseHook().get(); };
    hooks.error = [] { return voiceErrorHook().get(); };
    return hooks;
}

void showVoiceTranscriptPreview(const std::optional<QString> &transcript)
{
    if (const VoiceTranscriptPreview preview = voiceTranscriptPreviewHook().get())
        preview(transcript);
}

} // namespace zolvi
