#pragma once

#include "models/endpoint.h"
#include "models/message.h"
#include "screens/bubble/message_info.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

namespace zolvi::conversation_menu {

// The app bar's conversation menu as the kit's menu takes it: Settings, Info, a divider,
// Share as text, Export HTML..., Copy text, Copy HTML, a divider and Delete (destructive).
QVariantList menuItems(const QString &language);

// What the balance row of the product's cloud shows.
struct BalanceState {
    enum class Kind { Loading, Failed, None, Value };
    Kind kind = Kind::None;
    double dollars = 0;
};

// The conversation information dialog: message count, token sums, the cost summary (unless
// credit amounts are hidden) and, when the product's cloud answered, its balance.
bubble::MessageInfoContent conversationInfo(const QList<Message> &messages, const std::vector<Endpoint> &catalogue,
                                            bool creditsDisplayDisabled, const BalanceState &balance,
                                            const QString &displayLabel, const QString &language);

} // namespace zolvi::conversation_menu
