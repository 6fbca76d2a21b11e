// GoogleTest with a QApplication on the offscreen platform, for the tests of
// the tray application's Qt layer.
#include <gtest/gtest.h>

#include <QApplication>

namespace {
// The offscreen platform says, for every raise and resize, what it cannot do.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith("This plugin does not support")) return;
    qt_message_output(type, context, message);
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
