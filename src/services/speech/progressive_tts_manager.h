#pragma once

#include "services/speech/audio_player.h"
#include "services/speech/tts_service.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class Completion;
class TTSServiceHelper;
class TempFileManager;

// Reads an answer aloud while it streams in: complete paragraphs (ended by a blank line) are
// synthesised by the helper, at most two at a time, and played on the manager's own player in
// paragraph order, with a 100 ms gap after each; a paragraph whose synthesis fails is skipped.
// Every audio file the helper returns is the manager's until it has played and been deleted.
//
// A session runs from start() to its completion or to stop(). It completes once the caller has
// finished the text stream and nothing is left to synthesise or play, never earlier: a pause in
// the stream while everything so far has played does not end it. Work of an earlier session that
// is still running when a new one starts never touches the new one, and its files are deleted.
// UI thread only.
class ProgressiveTTSManager : public QObject {
    Q_OBJECT
public:
    using Delay = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    // `delay` waits between paragraphs; by default a timer.
    ProgressiveTTSManager(std::shared_ptr<TTSServiceHelper> helper, std::shared_ptr<TempFileManager> files,
                          AudioPlayerFactory players, Delay delay = {}, QObject *parent = nullptr);
    ~ProgressiveTTSManager() override;

    // True while read-aloud audio plays; shared by the whole process. The voice chat sets it too,
    // for the whole of a spoken answer.
    static bool isPlaybackActive();
    static void setPlaybackActive(bool active);

    // The paragraphs that the text completes, trimmed, without empty ones; the text after the last
    // blank line is not one of them.
    static QStringList _extractCompleteSentences(const QString &text);

    // Opens a session; `onComplete` runs once, when it has completed. A type or voice left out is
    // the helper's default for each synthesis. Leftovers of an earlier session are dropped.
    void start(std::function<void()> onComplete, std::optional<TTSServiceType> serviceType = std::nullopt,
               std::optional<QString> voice = std::nullopt);
    QCoro::Task<> addTextChunk(QString chunk);
    // The stream has ended: what is left in the buffer is the last paragraph.
    QCoro::Task<> finishTextStream();
    // Ends the session at once, silently; nothing is spoken until the next start().
    QCoro::Task<> stop();
    QCoro::Task<> dispose();

    qint64 inFlightCount() const { return m_inFlightCount; }
    bool isSessionActive() const { return m_sessionActive; }

private:
    void processQueue();
    void pumpSynthesisQueue(const QString &trigger);
    QCoro::Task<> synthesizeParagraph(QString text, qint64 index, quint64 session);
    void handleSynthesisFailure(qint64 index);
    void transferCompletedAudioInOrder();
    QCoro::Task<> playAudioQueue(quint64 session);
    // Plays one file to its end; false when it could not start.
    QCoro::Task<bool> playOne(QString path, quint64 session);
    void checkForCompletion();
    // Ends the running session's work and deletes its files; the next session starts clean.
    void discardSession();
    void deleteFileSoon(const QString &path);

    std::shared_ptr<TTSServiceHelper> m_helper;
    std::shared_ptr<TempFileManager> m_files;
    AudioPlayerFactory m_playerFactory;
    Delay m_delay;

    QString m_textBuffer;
    std::deque<QString> m_paragraphQueue;
    std::deque<QString> m_audioQueue;
    bool m_isProcessingQueue = false;
    bool m_isPlaying = false;
    bool m_isStopped = false;
    bool m_pipelineActive = false;
    bool m_sessionActive = false;
    bool m_streamFinished = false;
    std::unique_ptr<AudioPlayer> m_player;
    std::shared_ptr<Completion> m_playbackCompleter;
    qint64 m_nextSynthesisIndex = 0;
    qint64 m_nextPlaybackIndex = 0;
    QHash<qint64, QString> m_completedAudio;
    QSet<qint64> m_failedIndices;
    qint64 m_inFlightCount = 0;
    std::optional<QString> m_voice;
    std::optional<TTSServiceType> m_serviceType;
    std::function<void()> m_onComplete;
    // Every start and stop begins a new one; work of an older one only cleans up after itself.
    quint64 m_session = 0;
};

} // namespace zolvi
