/*
 * Decides which actions a message or a text selection offers and turns them into menu items for
 * QML. The entry functions work only with fixed values, label keys and icon names; menuItems()
 * adds the translated labels afterwards, so the choice of entries does not depend on language.
 */
#include "screens/bubble/message_menus.h"

#include "i18n/tr.h"

#include <QVariantMap>

namespace zolvi::bubble {

namespace {

MenuEntry entry(const char *value, const char *labelKey, const char *icon, bool destructive = false)
{
    return {QString::fromLatin1(value), QString::fromLatin1(labelKey), QString::fromLatin1(icon), destructive};
}

} // namespace

std::vector<MenuEntry> messageMenuEntries(const QString &role, const MessageMenuOptions &options)
{
    // Returns before any option is looked at, so locking or developer tools never change a usage
    // row's menu.
    if (role == QLatin1String("usage"))
        return {entry("info", "conversationMenuInfo", "info")};
    const bool note = role == QLatin1String("note");
    std::vector<MenuEntry> entries;
    if (options.speakAvailable)
        entries.push_back(entry("speak", "assistantMenuSpeakText", "speaker"));
    entries.push_back(entry("copy", "actionCopy", "copy"));
    if (options.devTools)
        entries.push_back(entry("copy_raw", "assistantMenuCopyRaw", "code"));
    if (!options.locked && options.editAvailable)
        entries.push_back(entry("edit", "actionEdit", "edit"));
    // With default options a note gets copy, edit, info, share and delete_following. An assistant
    // message also gets regenerate, and if locked it keeps only copy, info and share.
    if (!options.locked && !note && options.canRegenerate)
        entries.push_back(entry("regenerate", "assistantMenuRegenerate", "refresh"));
    entries.push_back(entry("info", "conversationMenuInfo", "info"));
    entries.push_back(entry("share", "actionShare", "share"));
    if (!options.locked)
        entries.push_back(entry("delete_following", "assistantMenuDeleteFollowing", "delete", true));
    return entries;
}

std::vector<MenuEntry> selectionMenuEntries(bool speakAvailable)
{
    std::vector<MenuEntry> entries;
    if (speakAvailable)
        entries.push_back(entry("speak", "assistantMenuSpeakText", "speaker"));
    entries.push_back(entry("copy", "actionCopy", "copy"));
    return entries;
}

// Labels are translated here and stay plain text, so items must be built again after a language
// change. Order is kept, and no entries give an empty list.
QVariantList menuItems(const std::vector<MenuEntry> &entries, const QString &language)
{
    QVariantList items;
    for (const MenuEntry &e : entries) {
        items << QVariantMap{
            {QStringLiteral("value"), e.value},
            {QStringLiteral("label"), i18n::tr(e.labelKey, language)},
            {QStringLiteral("icon"), e.icon},
            {QStringLiteral("isDestructive"), e.isDestructive},
            {QStringLiteral("enabled"), true},
        };
    }
    return items;
}

} // namespace zolvi::bubble
