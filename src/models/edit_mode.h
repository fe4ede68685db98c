#pragma once

#include <QString>

#include <optional>

namespace zolvi {

// How a chat message or a note enters the inline editor; stored by name.
enum class EditMode { buttonsOnly, singleTap, doubleTap };

inline QString editModeName(EditMode mode)
{
    switch (mode) {
    case EditMode::buttonsOnly: return QStringLiteral("buttonsOnly");
    case EditMode::singleTap: return QStringLiteral("singleTap");
    case EditMode::doubleTap: return QStringLiteral("doubleTap");
    }
    return QString();
}

// The mode whose name equals `name` exactly (case-sensitive); none for anything else.
inline std::optional<EditMode> editModeFromName(const QString &name)
{
    for (EditMode mode : {EditMode::buttonsOnly, EditMode::singleTap, EditMode::doubleTap}) {
        if (editModeName(mode) == name)
            return mode;
    }
    return std::nullopt;
}

} // namespace zolvi
