import QtQuick
import Zolvi.Ui
import Zolvi.Screens

// The voice settings as a page of their own (pushed by voice chat onto its page stack), or as a
// sheet's page (`asSheet`, with a close button). Without callbacks, the configuration buttons
// push the voice list, Whisper models and model selection pages onto the same stack, or open
// them in a sheet of 0.94 of the window when `asSheet`. `closed()` reports that the page went.
PlatformSettingsPageScaffold {
    id: page
    objectName: "voiceSettingsPage"

    property RootAppState app: null
    // A test may give a state of its own.
    property VoiceSettingsState voice: ownState
    property bool rightToLeft: app ? app.rightToLeft : false
    readonly property var texts: voice.texts
    signal closeRequested()

    title: texts.voiceSettings
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    asSheet: voice.asSheet

    // The page stack voice chat pushed this page onto, if any.
    property Item _stack: null
    readonly property bool _canPop: _stack !== null && _stack.depth > 1 && _stack.currentItem === page
    Component.onCompleted: _stack = Kit.enclosingStackView(page)

    leading: !page.asSheet && page._canPop ? backButton : null
    actions: page.asSheet ? [closeButton] : []

    PlatformIconButton {
        id: backButton
        objectName: "backButton"
        visible: page.leading === backButton
        iconName: page.rightToLeft ? "chevron-right" : "chevron-left"
        tooltip: page.texts.backTooltip
        onClicked: page.close()
    }
    PlatformIconButton {
        id: closeButton
        objectName: "closeButton"
        visible: page.asSheet
        iconName: "close-circle"
        tooltip: page.texts.closeTooltip
        onClicked: page.close()
    }

    function close() {
        if (page._canPop)
            page._stack.pop()
        page.closeRequested()
    }

    VoiceSettingsState {
        id: ownState
        app: page.app
    }

    Flickable {
        anchors.fill: parent
        contentHeight: cardsColumn.implicitHeight + 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        VoiceSettingsCards {
            id: cardsColumn
            width: parent.width
            voice: page.voice
        }
    }

    Connections {
        target: page.voice
        function onOpenTtsScreen(provider, currentVoice) {
            page.openScreen(ttsScreen, { provider: provider, currentVoice: currentVoice })
        }
        function onOpenWhisperScreen() { page.openScreen(whisperScreen, {}) }
        function onOpenSttModelScreen(provider) { page.openScreen(sttModelScreen, { provider: provider }) }
    }

    // As a page on the stack, or embedded in a 0.94 sheet when this page is a sheet.
    function openScreen(component, properties) {
        const props = Object.assign({ app: page.app, embedded: page.asSheet }, properties)
        if (!page.asSheet && page._stack) {
            page._stack.push(component, props)
            return
        }
        subSheet.component = component
        subSheet.properties = props
        subSheet.open()
    }

    Component { id: ttsScreen; TtsVoiceSelectionScreen {} }
    Component { id: whisperScreen; WhisperModelsScreen {} }
    Component { id: sttModelScreen; SttModelSelectionScreen {} }

    PlatformSettingsSheet {
        id: subSheet
        objectName: "voiceConfigSheet"
        property Component component
        property var properties: ({})
        heightFactor: 0.94
        contentComponent: Component {
            Item {
                id: holder
                property var sheet
                width: parent ? parent.width : 0
                height: parent ? parent.height : 0
                // Made with its inputs in place, so that it loads for the right provider.
                Component.onCompleted: {
                    const screen = subSheet.component.createObject(holder, subSheet.properties)
                    screen.anchors.fill = holder
                    screen.closeRequested.connect(subSheet.close)
                }
            }
        }
    }
}
