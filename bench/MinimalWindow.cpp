// The yardstick for the program's start-up: a bare Qt 6 Widgets window, measured the same way
// as the program (scripts/measure-startup.sh). With --text it shows the Chinese words the
// program's window shows when it opens, in the same font families and pixel sizes, so that the
// comparison leaves out the cost of the CJK font that every such window pays.

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>

namespace {

QFont songTi(int pixels) {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(pixels);
    return font;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("MinimalWindow"));
    window.resize(349, 355);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        window.setFont(songTi(13));
        auto* layout = new QVBoxLayout(&window);
        const struct {
            QString text;
            int pixels;
        } lines[] = {
            {QStringLiteral("制卡　参数设置　发卡记录"), 13},
            {QStringLiteral("卡号："), 19},
            {QStringLiteral("批量写卡　停止"), 16},
            {QStringLiteral("M1卡扇区数据块写入卡号。\n支持最长16位卡号,超长用32位版\n"
                            "支持字母数字卡号如:VS801206\n支持TQ720读写器。"),
             19},
            {QStringLiteral("信息提示栏"), 16},
            {QStringLiteral("读写扇区自定义卡号　日期"), 13},
        };
        for (const auto& line : lines) {
            auto* label = new QLabel(line.text, &window);
            label->setFont(songTi(line.pixels));
            layout->addWidget(label);
        }
    }
    window.show();
    return app.exec();
}
