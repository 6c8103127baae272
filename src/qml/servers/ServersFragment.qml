import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Quorvia.State 1.0
import Quorvia.Shell 1.0
import "../widgets"

// The server list: title bar with its refresh, the search box, the tier chips, grouping and
// sort, the short-list warning and the list of server cards, which refreshes when pulled.
Page {
    id: servers
    objectName: "ServersFragment"
    readonly property var l10n: AppState.appLocalizations
    readonly property bool chinese: LocalizedText.pick(l10n, "en", "zh") === "zh"
    readonly property bool dark: Material.theme === Material.Dark
    readonly property color primary: "#E53935"
    function tr(en, zh) { return chinese ? zh : en }

    ServerListController { id: controller; objectName: "serverListController"; appState: AppState }
    Component.onCompleted: controller.load()

    opacity: 0
    NumberAnimation on opacity { to: 1; duration: 600; easing.type: Easing.OutQuad }

    header: ToolBar {
        Material.elevation: 0
        Material.background: servers.dark ? "#1C1B1F" : "#FAFAFA"
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            Label {
                Layout.fillWidth: true
                text: servers.tr("Server Locations", "服务器位置")
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
            }
            ToolButton {
                objectName: "refreshServersButton"
                enabled: !controller.isLoading
                contentItem: MaterialIcon { name: "refresh"; size: 22; color: Material.foreground; opacity: parent.enabled ? 1 : 0.4 }
                ToolTip.visible: hovered
                ToolTip.text: "Refresh server list"
                onClicked: controller.refreshFromTitle(servers)
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Pane {
            Layout.fillWidth: true
            padding: 16
            Material.elevation: 1
            ColumnLayout {
                anchors.fill: parent
                spacing: 10
                CustomTextField {
                    id: search
                    objectName: "serverSearch"
                    Layout.fillWidth: true
                    text: controller.searchQuery
                    hint: servers.tr("Search servers...", "搜索服务器...")
                    prefixIcon: "search"
                    onEdited: (text) => controller.searchQuery = text
                    suffix: controller.searchQuery !== "" ? clearButton : null
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Flickable {
                        Layout.fillWidth: true
                        Layout.preferredHeight: chips.implicitHeight
                        contentWidth: chips.implicitWidth
                        clip: true
                        flickableDirection: Flickable.HorizontalFlick
                        Row {
                            id: chips
                            spacing: 8
                            Repeater {
                                model: [{ key: "all", en: "All", zh: "全部" }, { key: "premium", en: "Premium", zh: "高级" },
                                        { key: "free", en: "Free", zh: "免费" }]
                                delegate: Rectangle {
                                    objectName: "chip_" + modelData.key
                                    readonly property bool chosen: controller.selectedFilter === modelData.key
                                    radius: 8
                                    implicitWidth: chipLabel.implicitWidth + 24
                                    implicitHeight: 32
                                    color: chosen ? servers.primary : (servers.dark ? "#36343B" : "#ECE6F0")
                                    border.color: chosen ? servers.primary : Qt.rgba(0.47, 0.45, 0.5, 0.5)
                                    Label {
                                        id: chipLabel
                                        anchors.centerIn: parent
                                        text: servers.tr(modelData.en, modelData.zh)
                                        textFormat: Text.PlainText
                                        color: parent.chosen ? "white" : Material.foreground
                                    }
                                    TapArea {
                                        name: chipLabel.text
                                        ringRadius: 8
                                        onTapped: controller.selectedFilter = modelData.key
                                    }
                                }
                            }
                        }
                    }
                    ToolButton {
                        objectName: "groupButton"
                        contentItem: MaterialIcon { name: controller.groupByCountry ? "view_list" : "grid_view"; size: 22; color: Material.foreground }
                        ToolTip.visible: hovered
                        ToolTip.text: controller.groupByCountry ? "Show all servers" : "Group by country"
                        onClicked: controller.groupByCountry = !controller.groupByCountry
                    }
                    ToolButton {
                        objectName: "sortButton"
                        contentItem: MaterialIcon { name: "sort"; size: 22; color: Material.foreground }
                        onClicked: sortDialog.open()
                    }
                }
            }
        }

        Rectangle {
            objectName: "serverShortListWarning"
            visible: controller.shortListWarning.visible === true
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.bottomMargin: 0
            implicitHeight: warningColumn.implicitHeight + 24
            radius: 10
            color: servers.dark ? "#3E2723" : "#FFF8E1"
            border.color: "#FFA000"
            RowLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10
                MaterialIcon { Layout.alignment: Qt.AlignTop; name: "warning"; color: "#FFA000" }
                ColumnLayout {
                    id: warningColumn
                    Layout.fillWidth: true
                    spacing: 2
                    Label { text: "服务器列表异常"; textFormat: Text.PlainText; font.bold: true }
                    Label { Layout.fillWidth: true; text: controller.shortListWarning.line || ""; textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 12 }
                }
                Button {
                    highlighted: true
                    Material.accent: "#FB8C00"
                    text: "刷新"
                    font.pixelSize: 12
                    onClicked: controller.forceRefresh()
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                anchors.centerIn: parent
                visible: controller.listState === "loading"
                running: visible
            }
            Label {
                objectName: "serverListMessage"
                anchors.centerIn: parent
                width: parent.width - 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: controller.listState === "error" || controller.listState === "empty"
                text: controller.listState === "error" ? "Error: " + controller.errorText
                                                       : servers.tr("No servers found", "未找到服务器")
                textFormat: Text.PlainText
                opacity: 0.7
            }
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 4
                z: 2
                width: 32
                height: 32
                visible: list.contentY < list.originY - 20
                running: visible
            }
            ListView {
                id: list
                objectName: "serverList"
                anchors.fill: parent
                visible: controller.listState === "list"
                clip: true
                topMargin: 16
                bottomMargin: 16
                spacing: 6
                boundsBehavior: Flickable.DragOverBounds
                model: controller.entries
                ScrollBar.vertical: ScrollBar {}
                property bool pullArmed: false
                onContentYChanged: if (dragging && contentY < originY - topMargin - 70) pullArmed = true
                onDraggingChanged: if (!dragging && pullArmed) { pullArmed = false; controller.load() }
                delegate: ServerCard {
                    x: 16
                    width: ListView.view.width - 32
                    entry: modelData
                    chinese: servers.chinese
                    onTapped: controller.tap(modelData.id, servers)
                    Component.onCompleted: controller.noteCardDrawn(modelData.id)
                }
            }
        }
    }

    Component {
        id: clearButton
        ToolButton {
            contentItem: MaterialIcon { name: "clear"; size: 18; color: Material.foreground }
            onClicked: { search.text = ""; controller.searchQuery = "" }
        }
    }

    Dialog {
        id: sortDialog
        objectName: "sortDialog"
        modal: true
        T.Overlay.modal: Rectangle { color: Theme.scrimColor }
        anchors.centerIn: parent
        title: servers.tr("Sort Servers", "服务器排序")
        width: Math.min(360, servers.width - 48)
        contentItem: ColumnLayout {
            spacing: 0
            Repeater {
                model: [{ key: "name", en: "Name", zh: "名称" }, { key: "ping", en: "Ping", zh: "延迟" },
                        { key: "load", en: "Load", zh: "负载" }, { key: "country", en: "Country", zh: "国家" }]
                delegate: RadioButton {
                    Layout.fillWidth: true
                    text: servers.tr(modelData.en, modelData.zh)
                    checked: controller.sortBy === modelData.key
                    onClicked: { controller.sortBy = modelData.key; sortDialog.close() }
                }
            }
            MenuSeparator { Layout.fillWidth: true }
            Switch {
                objectName: "ascendingSwitch"
                Layout.fillWidth: true
                text: servers.tr("Ascending", "升序")
                checked: controller.sortAscending
                onToggled: { controller.sortAscending = checked; sortDialog.close(); Qt.callLater(sortDialog.open) }
            }
        }
        footer: DialogButtonBox {
            Button { flat: true; text: servers.tr("Close", "关闭"); onClicked: sortDialog.close() }
        }
    }
}
