import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// Tab 3: the service's news as cards that open to show their text (texts in English only, but
// for the title, which is the tab's name in the drawer).
Page {
    id: page
    objectName: "NewsFragment"

    NewsController {
        id: news
        objectName: "newsController"
        appState: AppState
    }
    Component.onCompleted: news.loadOnce()

    // The theme's app bar: white with the primary colour for its title and icon, no shadow,
    // title centred.
    header: ToolBar {
        Material.background: Theme.dark ? "#2b2930" : "white"
        Material.foreground: Theme.dark ? "white" : Theme.primary
        Material.elevation: 0
        Label {
            objectName: "newsTabTitle"
            anchors.centerIn: parent
            text: LocalizedText.pick(AppState.appLocalizations, "News", "新闻")
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
            color: Material.foreground
        }
        RowLayout {
            anchors.fill: parent
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "newsRefresh"
                Accessible.name: "Refresh"
                contentItem: MaterialIcon { name: "refresh"; size: 24; color: Material.foreground }
                onClicked: news.load()
            }
        }
    }

    BusyIndicator {
        objectName: "newsLoading"
        anchors.centerIn: parent
        visible: news.state === "loading" || news.state === "idle"
        running: visible
    }

    ColumnLayout {
        objectName: "newsError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 520)
        visible: news.state === "failed"
        spacing: 12
        MaterialIcon { name: "error_outline"; size: 48; color: "#E53935"; Layout.alignment: Qt.AlignHCenter }
        Label {
            text: "Error loading news"
            textFormat: Text.PlainText
            font.pixelSize: 18
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "newsErrorText"
            text: news.errorText
            textFormat: Text.PlainText
            color: "#E53935"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Button {
            objectName: "newsRetry"
            text: "Retry"
            Layout.alignment: Qt.AlignHCenter
            onClicked: news.load()
        }
    }

    Label {
        objectName: "newsEmpty"
        anchors.centerIn: parent
        visible: news.state === "empty"
        text: "No news available."
        textFormat: Text.PlainText
    }

    ListView {
        id: list
        objectName: "newsList"
        anchors.fill: parent
        anchors.margins: 16
        visible: news.state === "listing"
        spacing: 8
        clip: true
        model: news.items
        delegate: Card {
            id: newsCard
            objectName: "newsCard" + index
            property bool expanded: false
            width: ListView.view.width
            padding: 0
            ColumnLayout {
                width: parent.width
                spacing: 0
                TapDelegate {
                    objectName: "newsCardHeader" + index
                    Layout.fillWidth: true
                    Accessible.name: modelData.title
                    onClicked: newsCard.expanded = !newsCard.expanded
                    contentItem: RowLayout {
                        spacing: 8
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Label {
                                objectName: "newsTitle"
                                Layout.fillWidth: true
                                text: modelData.title
                                textFormat: Text.PlainText
                                font.bold: true
                                font.pixelSize: 16
                                wrapMode: Text.Wrap
                            }
                            Label {
                                objectName: "newsDate"
                                text: modelData.date
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                opacity: 0.6
                            }
                        }
                        MaterialIcon { name: newsCard.expanded ? "expand_less" : "expand_more"; size: 24; color: Material.foreground }
                    }
                }
                Label {
                    objectName: "newsContent"
                    visible: newsCard.expanded
                    Layout.fillWidth: true
                    Layout.margins: 16
                    Layout.topMargin: 0
                    text: modelData.content
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
