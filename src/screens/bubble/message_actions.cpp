/*
 * Turns messages into their clipboard and share forms and carries out the copy, save and mail
 * actions. The calls from QML rebuild a Message where they need one, start a coroutine and hand it
 * to run, which emits finished when it ends. Copies all pass through writeClipboard, while saves
 * go through shareToFile, which writes on a worker thread. Outcomes come back as translated notice
 * signals; opening a mail draft needs no coroutine and happens within the call.
 */
#include "screens/bubble/message_actions.h"

#include "config/platform_paths.h"
#include "i18n/tr.h"
#include "services/conversations/conversation_text_forms.h"
#include "services/platform/rich_clipboard_service.h"
#include "services/platform/url_launcher.h"
#include "utils/atomic_file.h"
#include "utils/exceptions.h"
#include "utils/html_content_utils.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace zolvi {

namespace bubble {

QString messagePlainText(const Message &message)
{
    // A message without a format is converted with an empty format string.
    return HtmlContentUtils::contentToPlainText(message.content, message.contentFormat.value_or(QString()));
}

QString messageHtml(const Message &message)
{
    if (message.contentFormat && *message.contentFormat == QLatin1String("markdown"))
        return HtmlContentUtils::markdownToHtml(message.content);
    return message.content;
}

QString rawCopyText(const Message &message, const QString &conversationLabel)
{
    // Only the "note" role gets the heading; with label "Trip" and content "Pack" the copy reads
    // "# Trip", a blank line, then "Pack".
    if (message.role == QLatin1String("note") && !conversationLabel.isEmpty())
        return QStringLiteral("# ") + conversationLabel + QStringLiteral("\n\n") + message.content;
    return message.content;
}

QUrl mailDraftUrl(const QString &text)
{
    // Only unreserved characters stay as they are, so the body cannot add recipients or fields.
    const QByteArray body = QUrl::toPercentEncoding(text);
    // The body is already encoded, so it must be parsed as encoded text: "a & b" travels as
    // a%20%26%20b and stays one body field.
    return QUrl::fromEncoded(QByteArrayLiteral("mailto:?body=") + body, QUrl::StrictMode);
}

namespace {

std::optional<qint64> integerOf(const QVariantMap &map, const char *key)
{
    const QVariant v = map.value(QLatin1String(key));
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    bool ok = false;
    // Text that is not a number gives no value rather than 0, so an unreadable token count is not
    // mistaken for a real one.
    const qint64 n = v.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

std::optional<double> optionalNumber(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<QString> optionalText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // An empty string counts as present here. Callers that treat empty as missing must reset it
    // themselves, as messageFromMap does for the model and the provider.
    return value.toString();
}

Message messageFromMap(const QVariantMap &map)
{
    // The chat screen's list names the id "messageId" and gives "" for a missing model or
    // provider.
    const QString id = map.contains(QStringLiteral("messageId")) ? map.value(QStringLiteral("messageId")).toString()
                                                                   : map.value(QStringLiteral("id")).toString();
    const QVariant stamp = map.value(QStringLiteral("timestamp"));
    // A missing or unreadable time is passed on as no timestamp, not as an invalid QDateTime.
    std::optional<QDateTime> timestamp;
    if (stamp.canConvert<QDateTime>() && stamp.toDateTime().isValid())
        timestamp = stamp.toDateTime();
    Message m(id, map.value(QStringLiteral("role")).toString(),
              map.value(QStringLiteral("content")).toString(), map.value(QStringLiteral("conversationId")).toString(),
              timestamp);
    m.contentFormat = optionalText(map.value(QStringLiteral("contentFormat")));
    m.modelName = optionalText(map.value(QStringLiteral("modelName")));
    // usageLine and similar tests look at whether a name is present, so the list's "" is turned
    // back into no value.
    if (m.modelName && m.modelName->isEmpty())
        m.modelName.reset();
    m.provider = optionalText(map.value(QStringLiteral("provider")));
    if (m.provider && m.provider->isEmpty())
        m.provider.reset();
    m.reasoningContent = optionalText(map.value(QStringLiteral("reasoningContent")));
    m.promptTokens = integerOf(map, "promptTokens");
    m.completionTokens = integerOf(map, "completionTokens");
    m.totalTokens = integerOf(map, "totalTokens");
    m.actualTotalCost = optionalNumber(map.value(QStringLiteral("actualTotalCost")));
    return m;
}

} // namespace bubble

namespace {

// Runs on a worker thread: the file is small, but a slow disk must not stall a frame.
QString writeShareFile(const QString &path, const QByteArray &bytes)
{
    // Errors leave the worker as text, not as exceptions: an empty result means the file was
    // written, and shareToFile decides by that.
    try {
        writeFileAtomically(path, bytes);
        return {};
    } catch (const std::exception &e) {
        return errorText(e);
    }
}

} // namespace

MessageActions::MessageActions(QObject *parent)
    : QObject(parent)
{
}

MessageActions::MessageActions(std::shared_ptr<RichClipboardService> clipboard, UrlOpener openUrl, QObject *parent)
    : QObject(parent)
    , m_clipboard(std::move(clipboard))
    , m_openUrl(std::move(openUrl))
{
}

MessageActions::~MessageActions() = default;

void MessageActions::setDisplay(MessageDisplayContext *display)
{
    if (display == m_display)
        return;
    // The context is not owned. The QPointer becomes null when it is destroyed, which is why
    // clipboard() and openUrl() test it on each use.
    m_display = display;
    Q_EMIT displayChanged();
}

void MessageActions::setLanguage(const QString &language)
{
    if (language == m_language)
        return;
    m_language = language;
    Q_EMIT languageChanged();
}

// Looks up a notice in the language set at the time of the call, with at most one placeholder; an
// empty name means the text has none.
QString MessageActions::text(const char *key, const QString &name, const QString &value) const
{
    i18n::Placeholders values;
    if (!name.isEmpty())
        values.insert(name, value);
    return i18n::tr(QString::fromLatin1(key), m_language, values);
}

// A clipboard handed to the constructor wins over the one from the display context. Having neither
// throws, so call this inside a try block; writeClipboard does, and turns the error into a failure
// notice.
RichClipboardService &MessageActions::clipboard() const
{
    RichClipboardService *clipboard = m_clipboard.get();
    if (!clipboard && m_display)
        clipboard = m_display->clipboard().get();
    if (!clipboard)
        throw StateError(QStringLiteral("The system clipboard is not available"));
    return *clipboard;
}

// An opener handed to the constructor decides alone, with no fallback to the display context when
// it returns false. Without an opener or a launcher the result is false, which shareByMail
// reports.
bool MessageActions::openUrl(const QUrl &url) const
{
    if (m_openUrl)
        return m_openUrl(url);
    const std::shared_ptr<UrlLauncher> launcher = m_display ? m_display->urlLauncher() : nullptr;
    // Fully encoded, so the escapes mailDraftUrl put into the body reach the launcher intact.
    return launcher && launcher->openLink(url.toString(QUrl::FullyEncoded));
}

QCoro::Task<> MessageActions::writeClipboard(std::optional<QString> html, QString plain, const char *doneKey,
                                             const char *failedKey)
{
    // The object can be destroyed while the clipboard write is pending. After the wait no member
    // may be used and no signal emitted until this guard has been tested.
    QPointer<MessageActions> self(this);
    QString failure;
    try {
        // The lookup of the clipboard is inside the try as well, so a missing clipboard is
        // reported like a failed write.
        if (html)
            co_await clipboard().copyHtml(*html, plain);
        else
            co_await clipboard().copyPlainText(plain);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self)
        co_return;
    if (!failure.isNull())
        Q_EMIT notice(text(failedKey, QStringLiteral("error"), failure), true);
    else if (doneKey)
        Q_EMIT notice(text(doneKey), false);
}

// The message is taken by value because a coroutine can outlive its caller's arguments. Both forms
// are made before the first wait, so rich text and plain text describe the same content.
QCoro::Task<> MessageActions::copyMessage(Message message)
{
    std::optional<QString> html = bubble::messageHtml(message);
    QString plain = bubble::messagePlainText(message);
    co_await writeClipboard(html, plain, "copiedToClipboard", "copyFailedMessage");
}

QCoro::Task<> MessageActions::copyMessageRaw(Message message, QString conversationLabel)
{
    // Named locals: GCC 12 can destroy a temporary of a coroutine call's arguments twice.
    std::optional<QString> plainOnly;
    QString raw = bubble::rawCopyText(message, conversationLabel);
    co_await writeClipboard(plainOnly, raw, "copiedToClipboard", "copyFailedMessage");
}

QCoro::Task<> MessageActions::copySelection(QString selected)
{
    // No confirmation on success; a failure is still told.
    std::optional<QString> plainOnly;
    co_await writeClipboard(plainOnly, selected, nullptr, "copyFailedMessage");
}

// Works like copySelection but confirms success, and a failure is worded as a failed share rather
// than a failed copy.
QCoro::Task<> MessageActions::shareByCopy(QString shared)
{
    std::optional<QString> plainOnly;
    co_await writeClipboard(plainOnly, shared, "copiedToClipboard", "shareConversationFailed");
}

QCoro::Task<> MessageActions::shareToFile(QString path, QString shared)
{
    QPointer<MessageActions> self(this);
    // Named locals: GCC 12 can destroy temporaries of a co_await expression twice.
    const QByteArray bytes = shared.toUtf8();
    // The worker gets its own copies of the path and the bytes and does not touch this object, so
    // the write can finish even if the object is gone.
    QFuture<QString> writing = QtConcurrent::run(writeShareFile, path, bytes);
    const QString failure = co_await writing;
    // The file may be written by now, but without the object there is nobody left to send the
    // notice.
    if (!self)
        co_return;
    if (failure.isEmpty()) {
        Q_EMIT notice(text("exportSavedToPath", QStringLiteral("path"), path), false);
    } else {
        logLine(QStringLiteral("[ChatScreen] Share to file failed: ") + failure);
        Q_EMIT notice(text("shareConversationFailed", QStringLiteral("error"), failure), true);
    }
}

// Only a failure gives a notice; a draft that opens is its own confirmation.
void MessageActions::shareByMail(const QString &shared)
{
    if (!openUrl(bubble::mailDraftUrl(shared)))
        Q_EMIT notice(text("shareConversationFailed", QStringLiteral("error"),
                           QStringLiteral("No mail application could be opened")),
                      true);
}

void MessageActions::run(QCoro::Task<> task)
{
    // The coroutines report their own failures; this only tells waiters that they ended.
    QCoro::connect(std::move(task), this, [this] { Q_EMIT finished(); });
}

void MessageActions::copy(const QVariantMap &message)
{
    // The map is turned into a Message before the coroutine starts, so the caller's map need not
    // outlive this call.
    Message m = bubble::messageFromMap(message);
    run(copyMessage(m));
}

void MessageActions::copyRaw(const QVariantMap &message, const QString &conversationLabel)
{
    Message m = bubble::messageFromMap(message);
    run(copyMessageRaw(m, conversationLabel));
}

void MessageActions::copySelectedText(const QString &selected)
{
    run(copySelection(selected));
}

// Returns the text at once and starts nothing, so no finished signal follows; the result is what
// the share calls below take as their text.
QString MessageActions::shareText(const QVariantMap &message) const
{
    return bubble::messagePlainText(bubble::messageFromMap(message));
}

void MessageActions::shareTextByCopy(const QString &shared)
{
    run(shareByCopy(shared));
}

QUrl MessageActions::shareFolder() const
{
    return QUrl::fromLocalFile(platform::filePickerFolder());
}

void MessageActions::shareTextToFile(const QUrl &file, const QString &shared)
{
    // A bare path such as /home/a.txt has no file scheme and is not a local file to QUrl, so its
    // text is used as it stands.
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    run(shareToFile(path, shared));
}

void MessageActions::shareTextByMail(const QString &shared)
{
    shareByMail(shared);
    // There is no task for run to follow, so the signal is sent by hand, on success and failure
    // alike, before this call returns.
    Q_EMIT finished();
}

QCoro::Task<> MessageActions::copyConversation(std::optional<QString> html, QString plain)
{
    // Whether HTML was given selects the confirmation; the failure text is the same for both
    // kinds.
    const char *done = html ? "conversationHtmlCopied" : "conversationCopied";
    co_await writeClipboard(html, plain, done, "shareConversationFailed");
}

void MessageActions::copyConversationText(const QString &plain)
{
    std::optional<QString> plainOnly;
    run(copyConversation(plainOnly, plain));
}

void MessageActions::copyConversationHtml(const QString &html, const QString &plain)
{
    // The optional is set even for an empty string, so this path always writes the HTML form and
    // confirms it as HTML.
    std::optional<QString> rich = html;
    run(copyConversation(rich, plain));
}

void MessageActions::exportHtmlToFile(const QUrl &file, const QString &html)
{
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    // The extension is settled before the write starts, so the notice names the path that was
    // really written.
    run(shareToFile(conversation_text::htmlExportPath(path), html));
}

} // namespace zolvi
