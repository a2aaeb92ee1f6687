import QtQuick
import QtQuick.Controls

// The routing fixture's content: what to try, a field that takes ordinary
// input, the button that asks the probe for the automated round trip and
// the trial's outcome. Places are those of a 360 × 200 content area.
Item {
    id: root
    width: 360
    height: 200

    signal trialRequested()

    Text {
        x: 24; y: 35; width: 312; height: 50
        wrapMode: Text.WordWrap
        font.pixelSize: 15
        text: "제목 막대를 잡고 화면 경계를 넘어 이동해 보세요.\nEsc로 시험을 종료할 수 있습니다."
    }

    TextField {
        objectName: "field"
        x: 24; y: 110; width: 312; height: 26
        placeholderText: "내용 영역은 일반 입력으로 동작합니다"
    }

    Button {
        objectName: "trialButton"
        x: 24; y: 150; width: 140; height: 30
        text: "자동 왕복 시험"
        onClicked: root.trialRequested()
    }

    Text {
        objectName: "trialStatus"
        x: 174; y: 155; width: 165; height: 20
        text: ""
    }
}
