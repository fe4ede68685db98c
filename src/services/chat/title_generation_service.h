#pragma once

// Names a conversation after its first answer: a second, small streamed request to the same
// provider (its cheap title model when the chat model is not free) asks for a short title, the
// request's token usage is kept as a hidden "usage" message of the conversation, and the cleaned
// answer becomes the conversation's label. Runs in the background; its failures are logged and
// never reach the user. UI thread.

#include "models/message.h"
#include "models/model_entry.h"
#include "services/cloud/auth_service.h"
#include "services/chat/chat_service.h"
#include "services/chat/chat_service_factory.h"
#include "utils/json_utils.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zolvi {

class SQLiteStorage;

// What one title request is made from: the conversation and the send turn's resolved target.
struct TitleGenerationRequest {
    QString conversationId;
    QString userText;   // the trimmed text the user sent
    QString answerText; // the plain text of the answer
    QString apiKey;
    QString baseUrl;
    QString model;
    std::optional<QString> originalProvider;
    QString provider;
};

// How the title reaches the records of the chat screen that asked for it. Each member may be
// empty, and must do nothing once the screen is gone; the service then works on the store's own
// records instead.
struct TitleGenerationHooks {
    // The conversation's record as the screen's records hold it (stored or not stored yet);
    // none when they hold none.
    std::function<std::optional<OrderedJson>(const QString &conversationId)> conversationRecord;
    // The usage message was stored; the screen shows it when the conversation is open.
    std::function<void(const Message &usage)> usageMessageAdded;
    // Sets the label in the screen's records and returns the record to store (the screen's
    // record of the stored conversation with the new label). None when the screen's records
    // hold none of the conversation (it was deleted meanwhile) or the screen is gone: the store's
    // own record then gets the label, and a conversation the store no longer has is not brought
    // back.
    std::function<std::optional<OrderedJson>(const QString &conversationId, const QString &title)> applyTitle;
};

struct TitleGenerationDependencies {
    // Makes the request's chat client; createChatService outside tests.
    std::function<std::shared_ptr<ChatService>(const ChatServiceOptions &)> createChatService;
    // The account service handed to the client; may be null.
    std::shared_ptr<AuthService> authService;
    // Where the usage message and the label are stored.
    std::shared_ptr<SQLiteStorage> storage;
    // The model catalogue in catalogue order; throws when it cannot be loaded.
    std::function<QCoro::Task<std::vector<ModelEntry>>()> modelCatalogue;
    // Lower-cased provider id -> that provider's title model; throws or is empty on failure.
    std::function<QCoro::Task<QMap<QString, QString>>()> titleModels;
    // The labels a new conversation or note starts with, in the interface language
    // ("New Conversation", "New Note" in English): such a label may be replaced.
    std::function<QStringList()> defaultLabels;
    // The id new items are made with: the current user's id, "default" without one.
    std::function<QString()> activeUserId;
};

class TitleGenerationService {
public:
    using Dependencies = TitleGenerationDependencies;

    // The instruction of the title request.
    static const QString kSystemPrompt;
    // Texts longer than this are cut for the request.
    static constexpr int kMaxInputLength = 500;

    explicit TitleGenerationService(Dependencies dependencies);

    // Asks for, cleans and stores a title for the conversation, unless it already has a label
    // the user gave. Never fails: every failure is logged without any content and leaves the
    // label unchanged. The service may be destroyed while this runs.
    QCoro::Task<> _generateTitleInBackground(TitleGenerationRequest request, TitleGenerationHooks hooks) const;

    // The model has a catalogue endpoint of the provider (lower-cased and trimmed already) with
    // the trimmed model id whose type is "free". False when none matches or on any failure.
    QCoro::Task<bool> _isFreeModelForProvider(QString provider, QString model) const;

    // ---- Pure steps -------------------------------------------------------------------------

    // The first turn of a conversation: at most one of the messages has the role "user".
    static bool shouldGenerateTitle(const QList<Message> &conversationMessages);

    // True when the label may be replaced: it is empty or one of the default labels.
    static bool isReplaceableLabel(const QString &label, const QStringList &defaultLabels);

    // A text longer than 500 characters becomes its first 250, "..." and its last 250.
    static QString _truncate(const QString &text);

    // The request's messages: the instruction, then the user message quoting both texts cut by
    // _truncate, with the local no-think prompt applied for effort "none".
    static QList<ChatMessage> buildTitleMessages(const QString &provider, const QString &userText,
                                                 const QString &answerText);

    // The output limit: 300 tokens for on-device models, else 40.
    static int titleMaxTokens(const QString &provider);

    // The model to ask: the provider's title model when the chat model is not free and the map
    // has a non-blank entry for the provider (trimmed), else the chat model.
    static QString titleModelFor(const QString &provider, const QString &model, bool modelIsFree,
                                 const QMap<QString, QString> &titleModels);

    // The answer as a label: trimmed, reasoning blocks (closed ones, and an unclosed one to the
    // end) removed, quotes and apostrophes removed, one final "." dropped. May be empty.
    static QString cleanTitle(const QString &answer);

private:
    static QCoro::Task<> run(Dependencies deps, TitleGenerationRequest request, TitleGenerationHooks hooks);
    // Streams the title request and stores its usage; the raw answer.
    static QCoro::Task<QString> requestTitle(Dependencies deps, TitleGenerationRequest request,
                                             TitleGenerationHooks hooks);
    static QCoro::Task<> storeTitle(Dependencies deps, QString conversationId, QString title,
                                    TitleGenerationHooks hooks);
    static QCoro::Task<bool> isFreeModel(Dependencies deps, QString provider, QString model);

    Dependencies m_deps;
};

} // namespace zolvi
