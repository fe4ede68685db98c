#pragma once

#include <QString>
#include <QVariantList>

#include <vector>

namespace zolvi::bubble {

// One entry of a message menu: the value returned when chosen, the message key of its label
// and the kit glyph drawn beside it.
struct MenuEntry {
    QString value;
    QString labelKey;
    QString icon;
    bool isDestructive = false;

    bool operator==(const MenuEntry &) const = default;
};

// What decides the message menu's entries besides the message's role.
struct MessageMenuOptions {
    // A user or assistant message of a conversation answered through an OpenClaw gateway.
    bool locked = false;
    // Developer tools are on (adds Copy Raw).
    bool devTools = false;
    // Read-aloud and the inline editor exist in this build (read-aloud not yet).
    bool speakAvailable = false;
    bool editAvailable = true;
    // The chat screen can regenerate from this message.
    bool canRegenerate = true;
};

// The message menu. A usage row offers Info only. Every other message offers, in this order:
// Speak, Copy, Copy Raw (developer tools), Edit and Regenerate (not locked), Info, Share and
// Delete this and following (not locked, destructive). A note is never regenerated: there is
// no answer to it.
std::vector<MenuEntry> messageMenuEntries(const QString &role, const MessageMenuOptions &options);

// The menu over selected text: Speak (when read-aloud exists) and Copy.
std::vector<MenuEntry> selectionMenuEntries(bool speakAvailable);

// The entries as the kit's menu takes them ({value, label, icon, isDestructive, enabled}),
// labels in `language`.
QVariantList menuItems(const std::vector<MenuEntry> &entries, const QString &language);

} // namespace zolvi::bubble
