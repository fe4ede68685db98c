/*
 * Turns streamed text into speech through a chain of queues. Chunks gather in a buffer, finished
 * paragraphs move to the paragraph queue, and a pump hands them numbered to the synthesis
 * coroutines. Their files wait in a table until their number is due, then enter the audio queue,
 * which one playback loop empties and deletes. The coroutines run detached, so after an await they
 * compare their session number with the current one before touching shared state. A session needs
 * start(), then chunks, then finishTextStream(); without the last it does not complete.
 */
#include "services/speech/progressive_tts_manager.h"

#include "services/platform/temp_file_manager.h"
#include "services/speech/tts_service_helper.h"
#include "utils/completion.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QRegularExpression>

namespace zolvi {

namespace {

// Limits running syntheses only. Finished files are not counted, so synthesis can run ahead of
// playback.
constexpr qint64 kMaxInFlight = 2;
constexpr std::chrono::milliseconds kParagraphGap(100);

// A plain flag for the process, not a count: the last setter wins, whichever object it was.
bool g_playbackActive = false;

void log(const QString &line)
{
    logLine(QStringLiteral("[ProgressiveTTS] ") + line);
}

const QRegularExpression &paragraphSeparator()
{
    // Needs two line breaks in direct succession, with \r\n counting as one. "a\r\n\r\nb"
    // separates; "a\n \nb" does not, because of the space between the breaks.
    static const QRegularExpression separator(QStringLiteral("(?:\\r?\\n){2,}"));
    return separator;
}

QCoro::Task<> timerDelay(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

} // namespace

// An empty delay is replaced by the timer here, so the playback loop can call m_delay without a
// test. The player is not made until something is to be played.
ProgressiveTTSManager::ProgressiveTTSManager(std::shared_ptr<TTSServiceHelper> helper,
                                             std::shared_ptr<TempFileManager> files, AudioPlayerFactory players,
                                             Delay delay, QObject *parent)
    : QObject(parent)
    , m_helper(std::move(helper))
    , m_files(std::move(files))
    , m_playerFactory(std::move(players))
    , m_delay(delay ? std::move(delay) : Delay(timerDelay))
{
}

ProgressiveTTSManager::~ProgressiveTTSManager()
{
    // Raises the session number and completes the pending playback wait, so coroutines that
    // outlive the manager find themselves outdated and only clean up.
    discardSession();
}

bool ProgressiveTTSManager::isPlaybackActive()
{
    return g_playbackActive;
}

void ProgressiveTTSManager::setPlaybackActive(bool active)
{
    g_playbackActive = active;
}

QStringList ProgressiveTTSManager::_extractCompleteSentences(const QString &text)
{
    QStringList out;
    if (!paragraphSeparator().match(text).hasMatch())
        return out;
    const QStringList pieces = text.split(paragraphSeparator());
    // The last piece is left out because its paragraph may still be growing. "A\n\nB\n\nC" gives A
    // and B; "A\n\n" splits into "A" and an empty piece and gives A.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const QString trimmed = pieces.at(i).trimmed();
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

void ProgressiveTTSManager::start(std::function<void()> onComplete, std::optional<TTSServiceType> serviceType,
                                  std::optional<QString> voice)
{
    // Must come first, since it clears the flags set below. Paragraph numbers restart at 0, so a
    // late result of the old session would pass for a new paragraph if its session number were not
    // outdated by this call.
    discardSession();
    m_voice = std::move(voice);
    m_serviceType = serviceType;
    m_onComplete = std::move(onComplete);
    m_isStopped = false;
    m_sessionActive = true;
    m_streamFinished = false;
    m_nextSynthesisIndex = 0;
    m_nextPlaybackIndex = 0;
    setPlaybackActive(false);
}

QCoro::Task<> ProgressiveTTSManager::addTextChunk(QString chunk)
{
    if (m_isStopped)
        co_return;
    m_textBuffer += chunk;
    const QStringList paragraphs = _extractCompleteSentences(m_textBuffer);
    if (paragraphs.isEmpty())
        co_return;
    // Finds where the extracted paragraphs end in the untrimmed buffer. Each search starts behind
    // the previous hit, so equal paragraphs are matched in turn: in "Hi\n\nHi\n\nY" the hits are
    // at 0 and 4, the cursor goes to 6, then past the breaks to 8, and "Y" remains.
    qsizetype cursor = 0;
    for (const QString &paragraph : paragraphs) {
        const qsizetype at = m_textBuffer.indexOf(paragraph, cursor);
        if (at >= 0)
            cursor = at + paragraph.size();
    }
    while (cursor < m_textBuffer.size()
           && (m_textBuffer.at(cursor) == QLatin1Char('\r') || m_textBuffer.at(cursor) == QLatin1Char('\n')))
        ++cursor;
    m_textBuffer = m_textBuffer.mid(cursor);
    for (const QString &paragraph : paragraphs)
        m_paragraphQueue.push_back(paragraph);
    // Once the pipeline is active it stays so until the session ends, and new paragraphs only need
    // a pump. The first paragraph activates it through processQueue().
    if (m_pipelineActive)
        pumpSynthesisQueue(QStringLiteral("new text chunk"));
    else
        processQueue();
}

QCoro::Task<> ProgressiveTTSManager::finishTextStream()
{
    if (m_isStopped)
        co_return;
    const QString remainder = m_textBuffer.trimmed();
    m_textBuffer.clear();
    if (!remainder.isEmpty())
        m_paragraphQueue.push_back(remainder);
    // Set before the pump, because a synthesis that finishes at once runs its own completion check
    // and must see it.
    m_streamFinished = true;
    if (!m_paragraphQueue.empty()) {
        if (m_pipelineActive)
            pumpSynthesisQueue(QStringLiteral("finishTextStream"));
        else
            processQueue();
    }
    // Covers a stream that leaves nothing to speak: with no synthesis or playback to trigger the
    // check, the session completes here.
    checkForCompletion();
}

QCoro::Task<> ProgressiveTTSManager::stop()
{
    // Blocks chunks, pumping and playback until start() clears it again.
    m_isStopped = true;
    discardSession();
    co_return;
}

QCoro::Task<> ProgressiveTTSManager::dispose()
{
    QPointer<ProgressiveTTSManager> self(this);
    co_await stop();
    // A later session can still play: the playback loop makes a new player when there is none.
    if (self)
        m_player.reset();
}

void ProgressiveTTSManager::discardSession()
{
    // Raised before anything else, so a coroutine woken by the calls below already sees that its
    // session is over.
    ++m_session;
    if (m_player && m_isPlaying)
        m_player->stop();
    // Releases playOne() from its wait without relying on the player to report an end after
    // stop().
    if (m_playbackCompleter)
        m_playbackCompleter->complete(false);
    m_playbackCompleter.reset();
    // The file now playing is in neither container; the playback loop took it out and deletes it
    // itself once woken.
    for (const QString &path : m_audioQueue)
        deleteFileSoon(path);
    for (const QString &path : std::as_const(m_completedAudio))
        deleteFileSoon(path);
    m_textBuffer.clear();
    m_paragraphQueue.clear();
    m_audioQueue.clear();
    m_completedAudio.clear();
    m_failedIndices.clear();
    // Syntheses still running for the old session return before they would lower the count, so
    // zero is right for the next one.
    m_inFlightCount = 0;
    m_isProcessingQueue = false;
    m_isPlaying = false;
    m_pipelineActive = false;
    m_sessionActive = false;
    setPlaybackActive(false);
}

void ProgressiveTTSManager::deleteFileSoon(const QString &path)
{
    if (!m_files || path.isEmpty())
        return;
    auto files = m_files;
    // The lambda captures nothing on purpose. Parameters are copied into the coroutine's frame,
    // while captures would vanish with the temporary lambda at the first suspension.
    [](std::shared_ptr<TempFileManager> files, QString path) -> QCoro::Task<> {
        co_await files->deleteFileIfOwned(path);
    }(files, path);
}

void ProgressiveTTSManager::processQueue()
{
    if (m_isProcessingQueue || m_isStopped)
        return;
    // Keeps nested calls out while the pump runs, and holds back completion for that time.
    m_isProcessingQueue = true;
    if (!m_paragraphQueue.empty()) {
        m_pipelineActive = true;
        log(QStringLiteral("Starting synthesis for first paragraph (pipeline activated)"));
        pumpSynthesisQueue(QStringLiteral("processQueue"));
    }
    m_isProcessingQueue = false;
}

void ProgressiveTTSManager::pumpSynthesisQueue(const QString &trigger)
{
    if (m_isStopped || !m_pipelineActive)
        return;
    while (m_inFlightCount < kMaxInFlight && !m_paragraphQueue.empty()) {
        const QString text = m_paragraphQueue.front();
        m_paragraphQueue.pop_front();
        const qint64 index = m_nextSynthesisIndex++;
        // Raised before the call: the coroutine runs inside it up to its first suspension and may
        // pump again. With paragraphs 0 to 3, 0 and 1 start together and 2 follows when either
        // ends.
        ++m_inFlightCount;
        log(QStringLiteral("Pipeline: starting synthesis for paragraph [%1] (in-flight: %2/%3, trigger=%4)")
                .arg(index)
                .arg(m_inFlightCount)
                .arg(kMaxInFlight)
                .arg(trigger));
        synthesizeParagraph(text, index, m_session);
    }
}

QCoro::Task<> ProgressiveTTSManager::synthesizeParagraph(QString text, qint64 index, quint64 session)
{
    // Local copies keep the helper and the file manager alive if this object is destroyed during
    // an await; self tells whether it was.
    QPointer<ProgressiveTTSManager> self(this);
    const std::shared_ptr<TTSServiceHelper> helper = m_helper;
    const std::shared_ptr<TempFileManager> files = m_files;
    log(QStringLiteral("Starting synthesis [%1]: %2 chars").arg(index).arg(text.size()));
    std::optional<QString> path;
    bool threw = false;
    try {
        std::optional<TTSServiceType> type = m_serviceType;
        if (!type)
            type = co_await helper->getDefaultServiceType();
        // The session may have ended while the default type was being fetched; then no synthesis
        // starts and path stays empty.
        if (self && session == m_session) {
            const std::optional<QString> voice = m_voice;
            path = co_await helper->synthesize(text, *type, voice);
        }
    } catch (...) {
        threw = true;
        log(QStringLiteral("Error synthesizing paragraph [%1]: ").arg(index) + currentErrorText());
    }
    if (!self || session != m_session) {
        // A stopped or replaced session: the file is nobody's to play.
        if (path && files)
            co_await files->deleteFileIfOwned(*path);
        co_return;
    }
    if (path) {
        log(QStringLiteral("Synthesis complete [%1], audio file: %2").arg(index).arg(*path));
        m_completedAudio.insert(index, *path);
        transferCompletedAudioInOrder();
        if (!m_isPlaying)
            playAudioQueue(m_session);
    } else {
        if (!threw)
            log(QStringLiteral("Synthesis returned null for [%1]").arg(index));
        handleSynthesisFailure(index);
    }
    // Released only after playback was started, so the playback loop's own check cannot complete
    // the session while this paragraph is still being handled. The check at the end does it
    // instead.
    if (m_inFlightCount > 0)
        --m_inFlightCount;
    pumpSynthesisQueue(QStringLiteral("synthesis complete [%1]").arg(index));
    checkForCompletion();
}

void ProgressiveTTSManager::handleSynthesisFailure(qint64 index)
{
    if (m_isStopped)
        return;
    m_failedIndices.insert(index);
    transferCompletedAudioInOrder();
    if (!m_isPlaying)
        playAudioQueue(m_session);
    pumpSynthesisQueue(QStringLiteral("playback"));
}

// Moves results on only while the next number in line is known. If 1 finishes before 0, nothing
// moves; when 0 arrives, both do and the next number is 2. A failed number is stepped over,
// otherwise everything behind it would wait for good.
void ProgressiveTTSManager::transferCompletedAudioInOrder()
{
    for (;;) {
        if (m_failedIndices.remove(m_nextPlaybackIndex)) {
            log(QStringLiteral("Skipping failed paragraph [%1]").arg(m_nextPlaybackIndex));
        } else if (m_completedAudio.contains(m_nextPlaybackIndex)) {
            m_audioQueue.push_back(m_completedAudio.take(m_nextPlaybackIndex));
            log(QStringLiteral("Added audio to playback queue [%1]").arg(m_nextPlaybackIndex));
        } else {
            return;
        }
        ++m_nextPlaybackIndex;
    }
}

QCoro::Task<> ProgressiveTTSManager::playAudioQueue(quint64 session)
{
    if (m_isPlaying || m_isStopped)
        co_return;
    QPointer<ProgressiveTTSManager> self(this);
    const std::shared_ptr<TempFileManager> files = m_files;
    m_isPlaying = true;
    setPlaybackActive(true);
    if (!m_player)
        m_player = m_playerFactory();
    m_player->stop();
    log(QStringLiteral("Player initialized and ready"));
    // Files that arrive while one is playing are picked up by this same loop; m_isPlaying keeps a
    // second loop from starting.
    while (self && session == m_session && !m_audioQueue.empty()) {
        const QString path = m_audioQueue.front();
        m_audioQueue.pop_front();
        log(QStringLiteral("Playing audio file: ") + path);
        pumpSynthesisQueue(QStringLiteral("playback"));
        const bool played = co_await playOne(path, session);
        if (played && self && session == m_session) {
            log(QStringLiteral("Paragraph finished playing"));
            co_await m_delay(kParagraphGap);
        }
        // Reached even when the session ended during playback, because this path is held nowhere
        // else by then.
        if (files)
            co_await files->deleteFileIfOwned(path);
    }
    // A newer session owns the flags now.
    if (!self || session != m_session)
        co_return;
    m_isPlaying = false;
    setPlaybackActive(false);
    log(QStringLiteral("Playback queue empty"));
    if (m_paragraphQueue.empty() || m_isStopped) {
        checkForCompletion();
    } else {
        log(QStringLiteral("More text in queue (%1 items), restarting pipeline").arg(m_paragraphQueue.size()));
        m_isProcessingQueue = false;
        processQueue();
    }
}

QCoro::Task<bool> ProgressiveTTSManager::playOne(QString path, quint64 session)
{
    QPointer<ProgressiveTTSManager> self(this);
    QPointer<AudioPlayer> player = m_player.get();
    auto ended = std::make_shared<Completion>();
    // Stored so that discardSession() can end the wait below. It exists and the signals are
    // connected before play(), so an end reported during that call is not lost.
    m_playbackCompleter = ended;
    const auto onEnd = [ended] {
        log(QStringLiteral("Audio playback completed"));
        ended->complete(true);
    };
    const QMetaObject::Connection done = connect(player, &AudioPlayer::completed, this, onEnd);
    const QMetaObject::Connection broke = connect(player, &AudioPlayer::failed, this, [ended](const QString &error) {
        log(QStringLiteral("Error playing audio: ") + error);
        ended->complete(false);
    });
    bool started = true;
    try {
        log(QStringLiteral("Starting playback..."));
        co_await player->play(path, QString());
    } catch (...) {
        started = false;
        log(QStringLiteral("Audio playback failed to start: ") + currentErrorText());
        log(QStringLiteral("Error playing audio: ") + currentErrorText());
        ended->complete(false);
    }
    if (started && self && session == m_session && player) {
        auto waiting = Completion::wait(ended);
        co_await waiting;
    }
    // The player is reused for the next file, whose signals must not reach this file's handlers.
    QObject::disconnect(done);
    QObject::disconnect(broke);
    // Tells whether playback started, not how it ended: a file that breaks off midway still
    // returns true and gets the gap after it.
    co_return started;
}

void ProgressiveTTSManager::checkForCompletion()
{
    // The stream must have ended too: a pause between chunks in which everything so far was
    // played is not the end of the answer.
    if (!m_sessionActive || !m_streamFinished || !m_paragraphQueue.empty() || !m_audioQueue.empty()
        || !m_completedAudio.isEmpty() || !m_failedIndices.isEmpty() || !m_textBuffer.isEmpty()
        || m_inFlightCount != 0 || m_isProcessingQueue || m_isPlaying)
        return;
    m_pipelineActive = false;
    // Cleared before the callback, so later checks return early and the callback may itself call
    // start().
    m_sessionActive = false;
    log(QStringLiteral("All processing complete, calling onComplete"));
    // Runs a copy, since a start() inside the callback replaces m_onComplete while it is
    // executing.
    if (const std::function<void()> onComplete = m_onComplete)
        onComplete();
}

} // namespace zolvi
