#include "QuillmarUdp.h"

#include <QCoreApplication>
#include <cstring>
#include <stdexcept>

#include "Main.h"
#include "engine/kvVars.h"
#include "json/JsonValue.h"
#include "system/Process.h"

TForm_QMUdp* Form_QMUdp = nullptr;

namespace {

// Several servers on one host share the announcement port.
constexpr QAbstractSocket::BindMode cSharedBind =
    QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;

void Bind(QUdpSocket* socket, quint16 port) {
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    if (!socket->bind(QHostAddress::AnyIPv4, port, cSharedBind)) {
        throw std::runtime_error("UDP port " + std::to_string(port) + ": " +
                                 socket->errorString().toStdString());
    }
}

std::string DottedIPv4(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString().toStdString() : address.toString().toStdString();
}

}  // namespace

TForm_QMUdp::TForm_QMUdp(QObject* owner)
    : QObject(owner), goUdpReceiver(new QUdpSocket(this)), goUdpSender(new QUdpSocket(this)) {
    setObjectName(QStringLiteral("Form_QMUdp"));
    connect(goUdpReceiver, &QUdpSocket::readyRead, this, &TForm_QMUdp::WSocket_RecvDataAvailable);
}

TForm_QMUdp::~TForm_QMUdp() {
    if (Form_QMUdp == this)
        Form_QMUdp = nullptr;
}

void TForm_QMUdp::Start(int sendPort, int listenPort, TUDPProcessFunction callback) {
    DataProcess = std::move(callback);
    if (listenPort > 0)
        Bind(goUdpReceiver, static_cast<quint16>(listenPort));
    if (sendPort > 0) {
        Bind(goUdpSender, 0);
        FSendPort = static_cast<quint16>(sendPort);
    }
}

void TForm_QMUdp::Send(const std::string& text) {
    if (FSendPort == 0)
        throw std::runtime_error("UDP sender not started");
    const QByteArray datagram(text.data(), static_cast<qsizetype>(text.size()));
    if (goUdpSender->writeDatagram(datagram, QHostAddress::Broadcast, FSendPort) < 0)
        throw std::runtime_error(goUdpSender->errorString().toStdString());
}

void TForm_QMUdp::WSocket_RecvDataAvailable() {
    // A failed read may leave its datagram pending; the next event tries again.
    while (goUdpReceiver->hasPendingDatagrams() && ReceiveOne()) {
    }
}

bool TForm_QMUdp::ReceiveOne() {
    qint64 count = -1;
    try {
        // The socket truncates a long datagram silently; one byte beyond cUdpBufferSize
        // tells one that fits exactly from one that is too long.
        char buffer[cUdpBufferSize + 1];
        QHostAddress sender;
        count = goUdpReceiver->readDatagram(buffer, sizeof buffer, &sender);
        std::string text;
        if (count >= 0 && count <= cUdpBufferSize)
            text.assign(buffer, ::strnlen(buffer, static_cast<size_t>(count)));
        if (DataProcess)
            DataProcess(DottedIPv4(sender), text);
    } catch (...) {
        // Whatever arrives, and whatever the callback does with it, must not disturb the
        // event loop.
    }
    return count >= 0;
}

int UdpStart(int sendPort, int listenPort, TUDPProcessFunction callback) {
    if (Form_QMUdp == nullptr)
        Form_QMUdp = new TForm_QMUdp(QCoreApplication::instance());
    Form_QMUdp->Start(sendPort, listenPort, std::move(callback));
    return 0;
}

int UdpSend(const std::string& text) {
    try {
        if (Form_QMUdp != nullptr)
            Form_QMUdp->Send(text);
    } catch (...) {
        // An announcement that cannot go out is simply missed; the next tick sends another.
    }
    return 0;
}

int ProcessUdpData(const std::string& /*AIP*/, const std::string& /*AText*/) {
    return 0;
}

std::string UdpAnnouncement() {
    kvjson::Value jo = kvjson::Value::Object();
    jo.add("port", giPort);
    jo.add("processid", static_cast<int64_t>(kvsys::CurrentProcessId()));
    return jo.dump();
}

void kvWireUdp(TMainForm& form) {
    form.StartUdp = [] { UdpStart(cUdpPort, cUdpPort, ProcessUdpData); };
}
