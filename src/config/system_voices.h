#pragma once

#include <QStringList>

namespace zolvi {

// The system voices the application offers, by name: voices that both the speaking engine
// (speech-dispatcher's espeak-ng module, through QTextToSpeech) and the synthesis library
// (libespeak-ng) have, so that a voice chosen for speaking also synthesises to a file. Every
// other system voice is hidden.
const QStringList &allowedSystemVoiceNames();

// The speech rate the settings' 1.0 stands for; the engine gets this times the stored rate.
inline constexpr double kSystemSpeechRateConstant = 0.39;

} // namespace zolvi
