#pragma once

#include "services/speech/stt_service.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace zolvi {

class KeyValueStorage;

// The speech-to-text providers of the normal and the low-data mode, and the low-data flag.
struct SttModeSelection {
    QString defaultProvider;
    QString lowDataProvider;
    bool lowDataMode = false;

    const QString &activeProvider() const { return lowDataMode ? lowDataProvider : defaultProvider; }
};

// The mode choices in the preferences store: "stt_default_provider" (default "openrouter"),
// "stt_lowdata_provider" (default "whisper" where Whisper is supported, else "openrouter") and
// "voice_low_data_mode" ("true"/"false", shared with speech output). Never throws.
class SttModePreferences {
public:
    static QCoro::Task<SttModeSelection> load(std::shared_ptr<KeyValueStorage> storage);
    static QCoro::Task<bool> loadLowDataMode(std::shared_ptr<KeyValueStorage> storage);
    // Writes the flag and answers `enabled`, also when the write failed (logged).
    static QCoro::Task<bool> setLowDataMode(std::shared_ptr<KeyValueStorage> storage, bool enabled);
    // "system" -> "openrouter"; "whisper" -> "openrouter" where Whisper is unsupported.
    static QString normalizeProviderForPlatform(const QString &provider, bool whisperSupported);
};

// The engine kind of a provider key, compared lower-cased (not trimmed); unknown keys go to
// OpenRouter.
STTServiceType providerToServiceType(const QString &providerKey);

// Microphone permission: Linux has no permission prompt for audio capture, so both log that the
// request is skipped and answer none, which callers take as "not denied".
enum class MicrophonePermission { granted, denied };
QCoro::Task<std::optional<MicrophonePermission>> requestMicrophonePermission(QString logTag);
QCoro::Task<std::optional<MicrophonePermission>> getMicrophonePermissionStatus();

} // namespace zolvi
