#pragma once

#include "models/tts_voice_metadata.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zolvi {

// The text-to-speech engine kinds. The order is part of the contract: the helper and its
// failure texts pick by it. `edenai` is retired: no key maps to it and the system voices serve it.
enum class TTSServiceType { osNative, piper, openai, openrouter, deepinfra, edenai, vovovuz };

inline constexpr int kTTSServiceTypeCount = 7;

// The key preferences store a value under ("system", "openrouter").
QString ttsServiceTypeKey(TTSServiceType type);
// A stored key's value: legacy keys ("openaiAPI") are accepted, "edenai" and every unknown key
// (matched case-sensitively) give osNative.
TTSServiceType ttsServiceTypeFromKey(const QString &key);
// The value's name as log lines write it ("osNative").
QString ttsServiceTypeName(TTSServiceType type);
// The engine's name in user-facing failure texts ("System", "Zolvi AI").
QString ttsServiceDisplayName(TTSServiceType type);

// One text-to-speech engine. No operation throws to its caller: failures are logged with the
// engine's bracketed tag and answer false, none, an empty list or a status line. One shared
// instance serves every holder at once, so engines keep no per-request state in their fields
// beyond their caches and their own player.
class AbstractTTSService : public std::enable_shared_from_this<AbstractTTSService> {
public:
    virtual ~AbstractTTSService() = default;

    // Speaks through the engine's own output; true when the speech was played.
    virtual QCoro::Task<bool> speak(QString text, std::optional<QString> voice) = 0;
    // The path of a new audio file in the session folder "tts" that the caller owns, or none.
    virtual QCoro::Task<std::optional<QString>> synthesize(QString text, std::optional<QString> voice,
                                                           std::optional<OrderedJson> voiceMetadata) = 0;
    virtual QCoro::Task<> stop() = 0;
    // Stops and releases what the engine holds. The factory hands out a fresh engine after a
    // holder disposed this one.
    QCoro::Task<> dispose();
    bool wasDisposed() const { return m_disposed; }
    virtual QCoro::Task<QStringList> getAvailableVoices() = 0;
    virtual QCoro::Task<QList<TTSVoiceRef>> getVoiceMetadata() = 0;
    virtual QCoro::Task<QString> probeAvailability() = 0;
    // A multi-line report; an API key only by its length.
    virtual QCoro::Task<QString> getDiagnosticInfo(QString testText) = 0;
    virtual QCoro::Task<bool> preloadVoice(std::optional<QString> voiceId = std::nullopt);
    virtual QString preloadingStatusMessage() const { return QStringLiteral("Initializing..."); }
    virtual bool requiresPreload() const { return false; }
    virtual bool requiresVoiceDownload() const { return false; }
    // By default what speak(text, voiceId) answers.
    virtual QCoro::Task<bool> playVoicePreview(QString voiceId, QString text);

protected:
    virtual QCoro::Task<> disposeEngine() = 0;

private:
    bool m_disposed = false;
};

} // namespace zolvi
