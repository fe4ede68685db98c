#include "providers/global_setting_notifiers.h"

#include "storage/sqlite_storage.h"

#include <QPointer>

namespace zolvi {

namespace {

const QString kNavigationLabelsKey = QStringLiteral("show_navigation_labels");
const QString kTabIndexKey = QStringLiteral("last_conversation_tab_index");
const QString kFavoritesKey = QStringLiteral("favorite_conversations");

OrderedJson internalValue(OrderedJson value)
{
    OrderedJson json = OrderedJson::object();
    json["value"] = std::move(value);
    json["type"] = "_internal";
    return json;
}

std::optional<bool> navigationLabelsFlag(const OrderedJson &stored)
{
    const OrderedJson candidate =
        (stored.is_object() && stored.contains("value")) ? stored["value"] : (stored.is_object() ? OrderedJson() : stored);
    if (candidate.is_boolean())
        return candidate.get<bool>();
    if (candidate.is_number_integer())
        return candidate.get<qint64>() != 0;
    if (candidate.is_string()) {
        const QString text = QString::fromStdString(candidate.get<std::string>()).toLower();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

// Starts a write that nobody waits for; its failure is ignored.
QCoro::Task<> writeDetached(std::shared_ptr<SQLiteStorage> storage, QString key, OrderedJson value)
{
    try {
        co_await storage->setSetting(std::move(key), std::move(value));
    } catch (...) {
    }
}

} // namespace

ShowNavigationLabelsNotifier::ShowNavigationLabelsNotifier(std::shared_ptr<SQLiteStorage> storage)
    : registry::StateNotifier<bool>(true)
    , m_storage(std::move(storage))
    , m_gate(std::make_shared<LoadGate>())
{
    load();
}

QCoro::Task<> ShowNavigationLabelsNotifier::load()
{
    QPointer<ShowNavigationLabelsNotifier> self(this);
    auto storage = m_storage;
    auto gate = m_gate;
    try {
        const std::optional<OrderedJson> stored = co_await storage->getSetting(kNavigationLabelsKey);
        const std::optional<bool> flag = stored ? navigationLabelsFlag(*stored) : std::nullopt;
        if (flag) {
            if (self)
                self->setState(*flag);
            // Converts an older bare value to the object form.
            co_await storage->setSetting(kNavigationLabelsKey, internalValue(*flag));
        }
    } catch (...) {
    }
    gate->open();
}

void ShowNavigationLabelsNotifier::set(bool value)
{
    setState(value);
    writeDetached(m_storage, kNavigationLabelsKey, internalValue(value));
}

LastConversationTabIndexNotifier::LastConversationTabIndexNotifier(std::shared_ptr<SQLiteStorage> storage)
    : registry::StateNotifier<int>(0)
    , m_storage(std::move(storage))
    , m_gate(std::make_shared<LoadGate>())
{
    load();
}

QCoro::Task<> LastConversationTabIndexNotifier::load()
{
    QPointer<LastConversationTabIndexNotifier> self(this);
    auto storage = m_storage;
    auto gate = m_gate;
    try {
        const std::optional<OrderedJson> stored = co_await storage->getSetting(kTabIndexKey);
        if (stored && stored->is_object() && stored->contains("value") && (*stored)["value"].is_number_integer()) {
            const qint64 index = (*stored)["value"].get<qint64>();
            if (index >= 0 && index <= 3 && self)
                self->setState(int(index));
        }
    } catch (...) {
    }
    gate->open();
}

void LastConversationTabIndexNotifier::set(int index)
{
    if (index < 0 || index > 3)
        return;
    setState(index);
    writeDetached(m_storage, kTabIndexKey, internalValue(index));
}

FavoriteConversationsNotifier::FavoriteConversationsNotifier(std::shared_ptr<SQLiteStorage> storage)
    : registry::StateNotifier<QStringList>(QStringList())
    , m_storage(std::move(storage))
    , m_gate(std::make_shared<LoadGate>())
{
    load();
}

QCoro::Task<> FavoriteConversationsNotifier::load()
{
    QPointer<FavoriteConversationsNotifier> self(this);
    auto storage = m_storage;
    auto gate = m_gate;
    try {
        const std::optional<OrderedJson> stored = co_await storage->getSetting(kFavoritesKey);
        if (stored && stored->is_object() && stored->contains("favorites") && (*stored)["favorites"].is_array()) {
            QStringList ids;
            for (const auto &item : (*stored)["favorites"]) {
                const QString id = json::textForm(item);
                if (!ids.contains(id))
                    ids.append(id);
            }
            if (self)
                self->setState(ids);
        }
    } catch (...) {
    }
    gate->open();
}

QCoro::Task<> FavoriteConversationsNotifier::toggle(QString id)
{
    QStringList next = state();
    if (next.contains(id))
        next.removeAll(id);
    else
        next.append(id);
    setState(next);
    OrderedJson favorites = OrderedJson::array();
    for (const auto &fav : next)
        favorites.push_back(fav.toStdString());
    OrderedJson value = OrderedJson::object();
    value["favorites"] = std::move(favorites);
    value["type"] = "_internal";
    // A failed write reaches the caller: the star must not claim a change that was not kept.
    auto storage = m_storage;
    co_await storage->setSetting(kFavoritesKey, std::move(value));
}

} // namespace zolvi
