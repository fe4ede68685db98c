import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The settings screen's workspaces section: the workspace manager's list, embedded in the page.
WorkspaceScreen {
    id: section
    objectName: "settings-workspaces"

    property SettingsScreenState shell
    property string language

    width: parent ? parent.width : 480
    embedded: true
    rightToLeft: shell ? shell.rightToLeft : false
    workspaces: WorkspaceScreenState {
        shell: section.shell
    }
}
