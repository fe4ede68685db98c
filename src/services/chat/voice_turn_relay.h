#pragma once

#include <QCoro/QCoroTask>
#include <QRegularExpression>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>

namespace zolvi {

class Completion;

// How a spoken turn's answer reaches the voice chat. Each member gives the voice chat's handler
// as it is set at the moment of the call, or an empty function when none is.
struct VoiceTurnHooks {
    using Start = std::function<QCoro::Task<>(QString token)>;
    using Speech = std::function<QCoro::Task<>(QString speech, QString token)>;
    using Notice = std::function<void(QString text, QString token)>;

    std::function<Start()> start;
    std::function<Speech()> chunk;
    std::function<Speech()> finish;
    // The whole answer at once, for a voice chat without a finish handler.
    std::function<Notice()> response;
    std::function<Notice()> error;
};

// The wording of a failed spoken turn for the voice chat (short, said aloud): without a leading
// "Exception: " and "HttpException: "; a stream of only empty chunks names "<provider> / <model>"
// (or the one of them that is set); otherwise the first line, cut to 200 characters plus "...".
QString _formatVoiceChatErrorMessage(const QString &error, const QString &modelName, const QString &provider,
                                     const QString &language);
// The text of any failure of a spoken turn: the insufficient credit text, or the above.
QString voiceChatErrorFor(const std::exception_ptr &failure, const QString &modelName, const QString &provider,
                          const QString &language);
// "No model selected. Please select a model first." in the language.
QString localizedNoModelSelectedMessage(const QString &language);

// One spoken turn's answer on its way to the voice chat: the start before the stream, each newly
// completed run of paragraphs while it streams (in order, one at a time), then the whole answer,
// or a failure. Every call carries the turn's token. A failing handler is logged and never fails
// the turn. UI thread only.
class VoiceTurnRelay : public std::enable_shared_from_this<VoiceTurnRelay> {
public:
    VoiceTurnRelay(VoiceTurnHooks hooks, QString token);

    // Two or more line breaks in a row, each an LF with an optional CR before it.
    static const QRegularExpression &_paragraphBoundaryPattern();

    QCoro::Task<> start();
    // The answer's text so far; hands over the paragraphs it completed. Returns at once.
    void answerGrew(const QString &answer);
    // The stored answer: waits for the runs handed over, then gives the finish handler the
    // speech text of the whole answer, or the whole-answer handler when none is set.
    QCoro::Task<> finish(QString answerContent);
    void notifyError(const QString &message);

private:
    QCoro::Task<> drain();

    VoiceTurnHooks m_hooks;
    QString m_token;
    qsizetype m_spokenOffset = 0;
    qsizetype m_scannedSize = 0;
    std::deque<QString> m_pending;
    std::shared_ptr<Completion> m_drained;
};

} // namespace zolvi
