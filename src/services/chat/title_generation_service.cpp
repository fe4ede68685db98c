/*
 * Titles a conversation in a chain of awaited steps. run() checks that the current label may be
 * replaced, requestTitle() streams the model's answer and stores its token usage, cleanTitle()
 * turns the answer into a label and storeTitle() saves it. Records come from the screen's hooks
 * first and from the store when those give none. The awaiting steps are static and own copies of
 * the dependencies, so they need no service object after a suspension. A failed model lookup or
 * usage save does not stop the title; failures that do are logged by run() or storeTitle().
 */
#include "services/chat/title_generation_service.h"

#include "models/conversation_record.h"
#include "services/chat/chat_request_options.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/ids.h"
#include "utils/log.h"

#include <QPointer>
#include <QRegularExpression>

namespace zolvi {

namespace {

void log(const QString &line)
{
    logLine(QStringLiteral("[ChatScreen] ") + line);
}

const QString kTitleUsageFormat = QStringLiteral("internal:title_generation");

// The store's own record of the conversation, for when the screen has none to offer.
std::optional<OrderedJson> storedRecord(const std::shared_ptr<SQLiteStorage> &storage, const QString &conversationId)
{
    if (!storage)
        return std::nullopt;
    const ConversationSnapshot snapshot = storage->conversations();
    if (!snapshot)
        return std::nullopt;
    // The pointer leads into the snapshot, so the record is copied out while the local snapshot
    // still holds it.
    const OrderedJson *value = snapshot->find(conversationId);
    // A null entry counts as absent, so storeTitle() does not write a label over it.
    if (!value || value->is_null())
        return std::nullopt;
    return *value;
}

} // namespace

const QString TitleGenerationService::kSystemPrompt = QStringLiteral(
    "Generate a short, concise title (between 5 to 10 words) for this conversation based on the user message and AI "
    "response. Do not use quotes. Return only the title text.");

TitleGenerationService::TitleGenerationService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
}

// ---- Pure steps -----------------------------------------------------------------------------

bool TitleGenerationService::shouldGenerateTitle(const QList<Message> &conversationMessages)
{
    int users = 0;
    for (const Message &message : conversationMessages) {
        if (message.role == QLatin1String("user"))
            ++users;
    }
    // Zero also passes, so an empty list counts as a first turn; a second user message ends it.
    return users <= 1;
}

bool TitleGenerationService::isReplaceableLabel(const QString &label, const QStringList &defaultLabels)
{
    // The comparison is exact and case-sensitive: with the default "New Conversation", a label
    // "new conversation" counts as the user's own and is kept.
    return label.isEmpty() || defaultLabels.contains(label);
}

QString TitleGenerationService::_truncate(const QString &text)
{
    if (text.size() <= kMaxInputLength)
        return text;
    // Keeps both the opening and the end of the text. Sizes are in UTF-16 units: 501 units become
    // 250 + 3 + 250 = 503, so the result may exceed kMaxInputLength by the three dots.
    const int half = kMaxInputLength / 2;
    return text.left(half) + QStringLiteral("...") + text.right(half);
}

QList<ChatMessage> TitleGenerationService::buildTitleMessages(const QString &provider, const QString &userText,
                                                              const QString &answerText)
{
    const QList<ChatMessage> messages = {
        {QStringLiteral("system"), kSystemPrompt},
        {QStringLiteral("user"), QStringLiteral("User Message: ") + _truncate(userText)
                                     + QStringLiteral("\n\nAI Response: ") + _truncate(answerText)},
    };
    // The effort given here has to agree with the reasoningEffort that requestTitle() sets on the
    // stream.
    return _applyLocalNoThinkPrompt(messages, provider, QStringLiteral("none"));
}

int TitleGenerationService::titleMaxTokens(const QString &provider)
{
    return _isLocalProviderId(provider) ? 300 : 40;
}

QString TitleGenerationService::titleModelFor(const QString &provider, const QString &model, bool modelIsFree,
                                              const QMap<QString, QString> &titleModels)
{
    if (modelIsFree)
        return model;
    // The map's keys are lower-case, so the provider must arrive trimmed and lower-cased, as
    // requestTitle() passes it. A missing key yields an empty string and is treated like a blank
    // entry.
    const QString titleModel = titleModels.value(provider).trimmed();
    return titleModel.isEmpty() ? model : titleModel;
}

QString TitleGenerationService::cleanTitle(const QString &answer)
{
    // The lazy match ends at the nearest closing tag: <think>a</think>Trip<think>b</think> leaves
    // "Trip", where a greedy one would remove everything. [\s\S] also matches line breaks, which a
    // plain dot does not.
    static const QRegularExpression closedBlock(QStringLiteral("<think>[\\s\\S]*?</think>"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression openBlock(QStringLiteral("<think>[\\s\\S]*$"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString title = answer.trimmed();
    // Closed blocks have to go first. The open pattern runs from the first <think> to the end of
    // the text, so on an answer with a closed block it would take the title along.
    title.remove(closedBlock);
    title.replace(openBlock, QString());
    // Trimmed again, because a removed block usually leaves line breaks before the title.
    title = title.trimmed();
    // Quotes go before the final dot is tested, as a quoted answer ends in a quote: "Trip plan."
    // becomes Trip plan. and then Trip plan. Apostrophes inside words go too, so Tom's becomes
    // Toms.
    title.remove(QLatin1Char('"'));
    title.remove(QLatin1Char('\''));
    if (title.endsWith(QLatin1Char('.')))
        title.chop(1);
    return title;
}

// ---- The request ------------------------------------------------------------------------------

QCoro::Task<bool> TitleGenerationService::_isFreeModelForProvider(QString provider, QString model) const
{
    return isFreeModel(m_deps, std::move(provider), std::move(model));
}

QCoro::Task<bool> TitleGenerationService::isFreeModel(Dependencies deps, QString provider, QString model)
{
    try {
        const std::vector<ModelEntry> catalogue = co_await deps.modelCatalogue();
        const QString wanted = model.trimmed();
        for (const ModelEntry &entry : catalogue) {
            for (const Endpoint &endpoint : entry.endpoints()) {
                // The first matching endpoint in catalogue order decides, even when a later match
                // has the type "free". The catalogue's provider is normalized here, but its model
                // id is compared as it stands.
                if (endpoint.provider().trimmed().toLower() == provider && endpoint.model() == wanted)
                    co_return endpoint.type().value_or(QString()).trimmed().toLower() == QLatin1String("free");
            }
        }
    } catch (...) {
    }
    // Reached without a match or after a swallowed failure. The model then counts as paid, and
    // requestTitle() looks for the provider's title model.
    co_return false;
}

QCoro::Task<> TitleGenerationService::_generateTitleInBackground(TitleGenerationRequest request,
                                                                 TitleGenerationHooks hooks) const
{
    // Runs on copies: the screen may let go of the service while the request streams.
    return run(m_deps, std::move(request), std::move(hooks));
}

QCoro::Task<> TitleGenerationService::run(Dependencies deps, TitleGenerationRequest request,
                                          TitleGenerationHooks hooks)
{
    const QString conversationId = request.conversationId;
    std::optional<QString> failure;
    try {
        std::optional<OrderedJson> record;
        if (hooks.conversationRecord)
            record = hooks.conversationRecord(conversationId);
        if (!record)
            record = storedRecord(deps.storage, conversationId);
        // Without any record the label is empty and so replaceable: the request still goes out,
        // and storeTitle() finds out whether there is a conversation to save to.
        const QString label = record ? conversation_record::labelOf(*record) : QString();
        const QStringList defaults = deps.defaultLabels ? deps.defaultLabels() : QStringList();
        if (!isReplaceableLabel(label, defaults))
            co_return;

        log(QStringLiteral("Generating title for ") + conversationId + QStringLiteral("..."));
        const QString answer = co_await requestTitle(deps, request, hooks);
        const QString title = cleanTitle(answer);
        // An answer that was nothing but an unclosed <think> block ends here. The label stays,
        // while the usage of the request has already been handled.
        if (title.isEmpty())
            co_return;
        // The title is made from the conversation's content: developers' log only.
        logBody(QStringLiteral("[ChatScreen] Generated title: \"") + title + QLatin1Char('"'));
        co_await storeTitle(deps, conversationId, title, hooks);
    } catch (...) {
        // Catches everything, so that no failure of a title reaches the code that started the
        // task.
        failure = currentErrorText();
    }
    if (failure)
        log(QStringLiteral("Background title generation failed: ") + *failure);
}

QCoro::Task<QString> TitleGenerationService::requestTitle(Dependencies deps, TitleGenerationRequest request,
                                                          TitleGenerationHooks hooks)
{
    // Normalized once for isFreeModel() and the title-model map, which both compare against
    // lower-case ids.
    const QString provider = request.provider.trimmed().toLower();
    const bool free = co_await isFreeModel(deps, provider, request.model);
    QMap<QString, QString> titleModels;
    // A free model skips this lookup, since titleModelFor() would ignore the map anyway.
    if (!free && deps.titleModels) {
        try {
            titleModels = co_await deps.titleModels();
        } catch (...) {
            // An empty map makes titleModelFor() fall back to the chat model, so the title is
            // still requested.
            titleModels.clear();
        }
    }
    const QString model = titleModelFor(provider, request.model, free, titleModels);

    ChatServiceOptions options;
    options.apiKey = request.apiKey;
    options.authService = deps.authService;
    options.baseUrl = request.baseUrl;
    options.model = model;
    options.provider = provider;
    options.originalProvider = request.originalProvider;
    const std::shared_ptr<ChatService> service = deps.createChatService(options);

    // The callbacks capture these pointers by value, so the buffers stay valid for as long as the
    // client keeps the callbacks, even past the end of this coroutine.
    auto answer = std::make_shared<QString>();
    auto usage = std::make_shared<UsageReport>();
    ChatStreamRequest stream;
    stream.maxTokens = titleMaxTokens(provider);
    stream.messages = buildTitleMessages(provider, request.userText, request.answerText);
    stream.onChunk = [answer](const QString &text) { answer->append(text); };
    // Usage can arrive in several reports; they are merged into one and read after the stream has
    // ended.
    stream.onUsage = [usage](const UsageReport &report) { usage->mergeLatest(report); };
    stream.reasoningEffort = QStringLiteral("none");
    // When this throws, no usage message is written and the exception goes up to run().
    co_await service->streamChatCompletion(std::move(stream));

    // Usage has a try block of its own, so a failed save is logged and the answer is still
    // returned for the title.
    std::optional<QString> usageFailure;
    try {
        Message usageMessage(newUniqueItemId(deps.activeUserId ? deps.activeUserId() : QStringLiteral("default")),
                             QStringLiteral("usage"), QString(), request.conversationId);
        usageMessage.modelName = model;
        usageMessage.provider = provider;
        usageMessage.promptTokens = usage->promptTokens;
        usageMessage.completionTokens = usage->completionTokens;
        usageMessage.totalTokens = usage->effectiveTotalTokens();
        usageMessage.actualTotalCost = usage->actualTotalCost;
        usageMessage.contentFormat = kTitleUsageFormat;
        // Stored before the hook is told, so the screen does not get a usage message whose save
        // failed.
        co_await deps.storage->addMessage(usageMessage);
        if (hooks.usageMessageAdded)
            hooks.usageMessageAdded(usageMessage);
    } catch (...) {
        usageFailure = currentErrorText();
    }
    if (usageFailure)
        log(QStringLiteral("Failed to persist title-generation usage: ") + *usageFailure);
    co_return QString(*answer);
}

QCoro::Task<> TitleGenerationService::storeTitle(Dependencies deps, QString conversationId, QString title,
                                                 TitleGenerationHooks hooks)
{
    std::optional<OrderedJson> updated;
    if (hooks.applyTitle)
        updated = hooks.applyTitle(conversationId, title);
    if (!updated) {
        // Storing a record clears its deletion: a conversation deleted while its title was
        // being made must stay deleted, so only a record the store still holds is updated.
        updated = storedRecord(deps.storage, conversationId);
        if (updated) {
            // Setting a key on an array or a string throws in the JSON library, so a record of
            // such a kind is replaced by an empty object that then holds just the label.
            if (!updated->is_object())
                updated = OrderedJson::object();
            (*updated)[conversation_record::kLabel.toStdString()] = title.toStdString();
        }
    }

    std::optional<QString> saveFailure;
    // Neither the screen nor the store has the conversation, so nothing is written.
    if (!updated) {
        saveFailure = QStringLiteral("the conversation no longer exists");
    } else {
        try {
            co_await deps.storage->putConversation(conversationId, updated);
        } catch (...) {
            // Caught here and not left to run(), so the log tells a title that could not be saved
            // from one that could not be generated.
            saveFailure = currentErrorText();
        }
    }
    if (saveFailure)
        log(QStringLiteral("Failed to save generated title: ") + *saveFailure);
}

} // namespace zolvi
