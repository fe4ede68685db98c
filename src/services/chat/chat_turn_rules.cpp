/*
 * Gives new ids their user part and turns a captured exception into the markdown a conversation
 * shows.
 */
#include "services/chat/chat_turn_rules.h"

#include "services/chat/streaming_error_message.h"
#include "services/chat/vovovuz_chat_service.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"

namespace zolvi::chat_turn {

QString activeUserIdForIds(const SQLiteStorage *store)
{
    // A store that throws is treated like one without a user, so creating an id does not fail
    // here.
    try {
        if (store) {
            if (const std::optional<User> user = store->getCurrentUser())
                return user->id();
        }
    } catch (...) {
    }
    return QStringLiteral("default");
}

QString failureMarkdown(const std::exception_ptr &error, const QString &model, const QString &provider,
                        bool *insufficientBalance)
{
    *insufficientBalance = false;
    // Rethrowing recovers the exception's type, so the pointer must not be null. The first
    // matching handler wins, which is why the balance case stands before std::exception.
    try {
        std::rethrow_exception(error);
    } catch (const InsufficientBalanceException &e) {
        *insufficientBalance = true;
        return insufficientBalanceMarkdown(e.balance());
    } catch (const std::exception &e) {
        return _formatStreamingErrorMessage(errorText(e), model, provider);
    } catch (...) {
        return _formatStreamingErrorMessage(QStringLiteral("Unknown error"), model, provider);
    }
}

} // namespace zolvi::chat_turn
