/*
 * Holds a chat's messages as rows for a view, together with marks kept by message id: the
 * streaming message, errors and failed saves. Each change to the rows is announced through the
 * matching begin/end pair or dataChanged. Along the way, followStreamingRow() copies the streaming
 * message's text into m_streamingContent, or clears it when that message has no row. Because the
 * marks live outside the messages, they survive reset(), sync() and remove(), and apply again when
 * a message with the same id returns.
 */
#include "screens/chat/chat_message_list_model.h"

#include "utils/row_sync.h"

#include <QDateTime>

namespace zolvi {

namespace {

// None becomes an invalid QVariant, which QML sees as undefined, so a missing count stays distinct
// from a count of 0.
template<typename T>
QVariant optionalVariant(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// sync() hands this to syncRows() as its test for equal rows. It covers each message field that
// data() exposes; a new role backed by a new field needs that field here too, or sync() can miss
// its changes. The id-based marks are absent because their setters announce them.
bool sameMessage(const Message &a, const Message &b)
{
    return a.id == b.id && a.role == b.role && a.content == b.content && a.timestamp == b.timestamp
        && a.conversationId == b.conversationId && a.modelName == b.modelName && a.provider == b.provider
        && a.promptTokens == b.promptTokens && a.completionTokens == b.completionTokens
        && a.totalTokens == b.totalTokens && a.actualTotalCost == b.actualTotalCost
        && a.contentFormat == b.contentFormat && a.reasoningContent == b.reasoningContent
        && a.isTruncated == b.isTruncated && a.isUndecryptable == b.isUndecryptable;
}

} // namespace

ChatMessageListModel::ChatMessageListModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_streamingContent(new content::StreamingContent(this))
{
}

int ChatMessageListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which would be one of the rows, has no children.
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant ChatMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_messages.size())
        return {};
    const Message &m = m_messages.at(index.row());
    switch (role) {
    case IdRole: return m.id;
    case RoleRole: return m.role;
    case Qt::DisplayRole:
    case ContentRole: return m.content;
    case ContentFormatRole: return m.contentFormat.value_or(QString());
    case ReasoningRole: return m.reasoningContent.value_or(QString());
    case TimestampRole: return m.timestamp;
    case ConversationIdRole: return m.conversationId;
    case ModelNameRole: return m.modelName.value_or(QString());
    case ProviderRole: return m.provider.value_or(QString());
    case PromptTokensRole: return optionalVariant(m.promptTokens);
    case CompletionTokensRole: return optionalVariant(m.completionTokens);
    case TotalTokensRole: return optionalVariant(m.totalTokens);
    case CostRole: return optionalVariant(m.actualTotalCost);
    case HasUsageRole:
        return m.promptTokens.has_value() || m.completionTokens.has_value() || m.totalTokens.has_value()
            || m.actualTotalCost.has_value();
    // The streaming, error and save-failed roles are looked up by id and not stored in the
    // message, so replacing a message leaves them as they were.
    case IsStreamingRole: return !m_streamingId.isEmpty() && m.id == m_streamingId;
    case IsTruncatedRole: return m.isTruncated;
    case IsErrorRole: return m_errorIds.contains(m.id);
    case SaveFailedRole: return m_saveFailedIds.contains(m.id);
    case IsUndecryptableRole: return m.isUndecryptable;
    default: return {};
    }
}

QHash<int, QByteArray> ChatMessageListModel::roleNames() const
{
    return {
        {IdRole, "messageId"},
        {RoleRole, "role"},
        {ContentRole, "content"},
        {ContentFormatRole, "contentFormat"},
        {ReasoningRole, "reasoningContent"},
        {TimestampRole, "timestamp"},
        {ConversationIdRole, "conversationId"},
        {ModelNameRole, "modelName"},
        {ProviderRole, "provider"},
        {PromptTokensRole, "promptTokens"},
        {CompletionTokensRole, "completionTokens"},
        {TotalTokensRole, "totalTokens"},
        {CostRole, "actualTotalCost"},
        {HasUsageRole, "hasUsage"},
        {IsStreamingRole, "isStreaming"},
        {IsTruncatedRole, "isTruncated"},
        {IsErrorRole, "isError"},
        {SaveFailedRole, "saveFailed"},
        {IsUndecryptableRole, "isUndecryptable"},
    };
}

// A snapshot of one row keyed by role name, which does not follow later changes. A row out of
// range gives an empty map.
QVariantMap ChatMessageListModel::rowData(int row) const
{
    QVariantMap out;
    if (row < 0 || row >= count())
        return out;
    const QModelIndex at = index(row);
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        out.insert(QString::fromLatin1(it.value()), data(at, it.key()));
    return out;
}

// A linear scan that returns the first match. Ids are not forced to be unique, so methods built on
// this touch only the first row with an id, while remove() takes them all.
int ChatMessageListModel::indexOf(const QString &id) const
{
    for (int i = 0; i < m_messages.size(); ++i) {
        if (m_messages.at(i).id == id)
            return i;
    }
    return -1;
}

std::optional<Message> ChatMessageListModel::find(const QString &id) const
{
    const int row = indexOf(id);
    if (row < 0)
        return std::nullopt;
    return m_messages.at(row);
}

void ChatMessageListModel::reset(QList<Message> messages)
{
    const int before = count();
    beginResetModel();
    m_messages = std::move(messages);
    // Done before endResetModel(), so a view that rebuilds on that signal already finds the
    // matching streaming content.
    followStreamingRow();
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

// Brings the rows to the given list step by step, without a reset, so a view can keep the
// delegates of rows that stay. Each step changes m_messages between its own begin and end calls,
// which keeps the view's row numbers in line with the list after every step.
void ChatMessageListModel::sync(const QList<Message> &messages)
{
    const int before = count();
    RowSyncSteps<Message> steps;
    steps.remove = [this](int row) {
        beginRemoveRows({}, row, row);
        m_messages.removeAt(row);
        endRemoveRows();
    };
    // With rows A B C D, moving row 1 to 3 announces destination 4 and gives A C D B. Moving row 3
    // to 1 announces 1 and gives A D B C.
    steps.move = [this](int from, int to) {
        // A view names the row a moved one goes before, counted before the move.
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        m_messages.move(from, to);
        endMoveRows();
    };
    steps.insert = [this](int row, const Message &message) {
        beginInsertRows({}, row, row);
        m_messages.insert(row, message);
        endInsertRows();
    };
    steps.update = [this](int row, const Message &message) {
        m_messages[row] = message;
        rowChanged(row);
    };
    syncRows(m_messages, messages, [](const Message &m) { return m.id; }, sameMessage, steps);
    // The steps for removal, moving and insertion do not touch the streaming content, so it is
    // brought up to date once at the end.
    followStreamingRow();
    if (count() != before)
        Q_EMIT countChanged();
}

void ChatMessageListModel::append(const Message &message)
{
    insert(count(), message);
}

void ChatMessageListModel::insert(int row, const Message &message)
{
    // A row out of range is pulled to the nearest end: with 5 messages, 9 becomes 5 and appends,
    // and -1 becomes 0. The id is not checked for duplicates; use upsert() when the message may
    // already be present.
    row = std::clamp(row, 0, count());
    beginInsertRows({}, row, row);
    m_messages.insert(row, message);
    followStreamingRow(row);
    endInsertRows();
    Q_EMIT countChanged();
}

// Keeps the row's position and changes nothing when the id is unknown, which is how upsert() knows
// to append.
bool ChatMessageListModel::replace(const Message &message)
{
    const int row = indexOf(message.id);
    if (row < 0)
        return false;
    m_messages[row] = message;
    rowChanged(row);
    return true;
}

void ChatMessageListModel::upsert(const Message &message)
{
    if (!replace(message))
        append(message);
}

int ChatMessageListModel::remove(const QString &id)
{
    int removed = 0;
    // Runs from the end so that a removal does not shift rows still to be visited. Each row gets
    // its own begin/end pair, as matches need not be adjacent.
    for (int row = int(m_messages.size()) - 1; row >= 0; --row) {
        if (m_messages.at(row).id == id) {
            beginRemoveRows({}, row, row);
            m_messages.removeAt(row);
            endRemoveRows();
            ++removed;
        }
    }
    if (removed > 0) {
        // If the streaming message was removed, this clears its content. The streaming id stays
        // set, so inserting that message again resumes it.
        followStreamingRow();
        Q_EMIT countChanged();
    }
    return removed;
}

bool ChatMessageListModel::setContent(const QString &id, const QString &content, const QString &contentFormat)
{
    const int row = indexOf(id);
    if (row < 0)
        return false;
    Message &m = m_messages[row];
    m.content = content;
    m.contentFormat = contentFormat;
    // Naming only the two roles that changed spares the delegate from reading the others again on
    // each update of the text.
    rowChanged(row, {ContentRole, ContentFormatRole});
    return true;
}

// An empty id means that nothing is streaming.
void ChatMessageListModel::setStreamingId(const QString &id)
{
    if (id == m_streamingId)
        return;
    const QString old = m_streamingId;
    m_streamingId = id;
    // The content is switched before the rows are told, so a delegate that reacts to isStreaming
    // finds the new message's text. Both rows need the signal, since the old one loses the mark;
    // an empty or unknown id is skipped.
    followStreamingRow();
    rowChanged(old, {IsStreamingRole});
    rowChanged(id, {IsStreamingRole});
}

void ChatMessageListModel::setError(const QString &id, bool error)
{
    setFlag(m_errorIds, id, error, IsErrorRole);
}

void ChatMessageListModel::setSaveFailed(const QString &id, bool failed)
{
    setFlag(m_saveFailedIds, id, failed, SaveFailedRole);
}

// Returns silently when the mark already has the wanted state. An id without a row is still
// recorded, and its row shows the mark once it arrives.
void ChatMessageListModel::setFlag(QSet<QString> &ids, const QString &id, bool on, int role)
{
    if (ids.contains(id) == on)
        return;
    if (on)
        ids.insert(id);
    else
        ids.remove(id);
    rowChanged(id, {role});
}

void ChatMessageListModel::followStreamingRow()
{
    const int row = m_streamingId.isEmpty() ? -1 : indexOf(m_streamingId);
    if (row < 0)
        m_streamingContent->clear();
    else
        followStreamingRow(row);
}

void ChatMessageListModel::followStreamingRow(int row)
{
    const Message &m = m_messages.at(row);
    // Rows other than the streaming one are ignored, so callers can pass whichever row changed.
    // The empty check keeps a message with an empty id from matching when nothing streams. Only
    // the exact format "markdown" sets the flag; a missing format does not.
    if (m.id == m_streamingId && !m_streamingId.isEmpty())
        m_streamingContent->set(m.content, m.contentFormat.value_or(QString()) == QLatin1String("markdown"));
}

void ChatMessageListModel::rowChanged(int row, const QList<int> &roles)
{
    // Comes before dataChanged so that handlers of the signal read current streaming content. The
    // row must exist, since it is read without a range check.
    followStreamingRow(row);
    const QModelIndex i = index(row);
    Q_EMIT dataChanged(i, i, roles);
}

void ChatMessageListModel::rowChanged(const QString &id, const QList<int> &roles)
{
    if (id.isEmpty())
        return;
    const int row = indexOf(id);
    if (row >= 0)
        rowChanged(row, roles);
}

} // namespace zolvi
