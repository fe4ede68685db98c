#pragma once

#include "services/conversations/conversation_list_model.h"
#include "services/conversations/folder_tree_model.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace zolvi {

// Makes the core's drawer models known to QML by name (the drawer's lists and folder trees).
struct ConversationListModelForeign {
    Q_GADGET
    QML_FOREIGN(zolvi::ConversationListModel)
    QML_NAMED_ELEMENT(ConversationListModel)
    QML_UNCREATABLE("owned by the conversations drawer's state")
};

struct FolderTreeModelForeign {
    Q_GADGET
    QML_FOREIGN(zolvi::FolderTreeModel)
    QML_NAMED_ELEMENT(FolderTreeModel)
    QML_UNCREATABLE("owned by the folder picker's state")
};

} // namespace zolvi
