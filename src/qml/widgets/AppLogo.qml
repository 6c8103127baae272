import QtQuick
import Quorvia.State 1.0

// The application's logo image from the bundle, scaled to fit the item. While it cannot be
// shown (the bundle has no logo, or the file does not decode) the view's own stand-in, given
// as this item's children, takes its place.
Item {
    id: logo
    objectName: "appLogo"
    default property alias fallback: fallbackHolder.data
    readonly property bool imageShown: image.status === Image.Ready

    Image {
        id: image
        objectName: "appLogoImage"
        anchors.fill: parent
        source: AppState.logoSource
        fillMode: Image.PreserveAspectFit
        // The bundle's image is drawn larger than any place it is shown at.
        mipmap: true
        smooth: true
        visible: logo.imageShown
    }

    Item {
        id: fallbackHolder
        objectName: "appLogoFallback"
        anchors.fill: parent
        visible: !logo.imageShown
    }
}
