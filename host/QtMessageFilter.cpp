#include "QtMessageFilter.h"

#include <QString>
#include <QtGlobal>

namespace {

QtMessageHandler gQtHandler = nullptr;

// Without a session, Qt picks a runtime folder of its own (/tmp/runtime-<user>) and says so;
// the offscreen platform cannot pass a window's size limits on and says so for each window.
bool IsHeadlessNotice(QtMsgType type, const QString& text) {
    return type == QtWarningMsg &&
           (text.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set, ")) ||
            text == QStringLiteral("This plugin does not support propagateSizeHints()"));
}

void FilterMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!IsHeadlessNotice(type, text))
        gQtHandler(type, context, text);
}

}  // namespace

void kvQuietHeadlessQtMessages() {
    gQtHandler = qInstallMessageHandler(FilterMessage);
}
