import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The workspace manager's body: a spinner while the list loads, the failure when it failed,
// the empty state with its create button, or a selectable card per workspace.
Column {
    id: list

    required property WorkspaceScreenState workspaces
    property bool embedded: false
    readonly property var texts: workspaces.texts
    readonly property var items: workspaces.workspaces
    signal createRequested()
    signal renameRequested(string id, string name)
    signal deleteRequested(string id, string displayName)

    topPadding: 16
    bottomPadding: 16
    spacing: 12

    PlatformSpinner {
        objectName: "workspacesLoading"
        visible: list.workspaces.loading
        anchors.horizontalCenter: parent.horizontalCenter
    }

    Text {
        objectName: "workspacesError"
        visible: !list.workspaces.loading && list.workspaces.loadError !== ""
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: list.workspaces.loadError
        color: Theme.error
        font.family: Theme.fontFamily
        font.pixelSize: 14
    }

    Column {
        objectName: "noWorkspaces"
        visible: !list.workspaces.loading && list.workspaces.loadError === "" && list.items.length === 0
        width: parent.width
        spacing: 12
        KitIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: "workspaces"
            size: 64
            color: "#9E9E9E"
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: list.texts.noWorkspacesFound
            color: "#9E9E9E"
            font.family: Theme.fontFamily
            font.pixelSize: 16
        }
        PlatformPrimaryButton {
            objectName: "createFirstWorkspace"
            anchors.horizontalCenter: parent.horizontalCenter
            text: list.texts.createNewWorkspace
            onClicked: list.createRequested()
        }
    }

    Repeater {
        model: list.items
        delegate: PlatformSelectableCard {
            id: card
            required property var modelData
            objectName: "workspaceCard"
            width: list.width
            isSelected: card.modelData.isCurrent
            accessibleName: card.modelData.displayName
            onClicked: list.workspaces.select(card.modelData.id)
            trailing: Row {
                PlatformIconButton {
                    objectName: "renameWorkspaceButton"
                    iconName: "edit"
                    iconSize: 20
                    tooltip: list.texts.rename
                    onClicked: list.renameRequested(card.modelData.id, card.modelData.name)
                }
                PlatformIconButton {
                    objectName: "deleteWorkspaceButton"
                    iconName: "delete"
                    iconSize: 20
                    tooltip: list.texts.delete
                    onClicked: list.deleteRequested(card.modelData.id, card.modelData.displayName)
                }
            }
            Text {
                objectName: "workspaceName"
                width: parent.width
                topPadding: 8
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
                text: card.modelData.displayName
                color: Theme.colors.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.Bold
            }
        }
    }
}
