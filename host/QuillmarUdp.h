// The UDP announcer: a hidden object that owns two sockets, a receiver that listens on the
// announcement port (shared, so that several servers on one host all listen there) and a
// sender that broadcasts to it. Both run on the main thread's event loop.
#pragma once

#include <QObject>
#include <QUdpSocket>
#include <functional>
#include <string>

class TMainForm;

// The receive callback: the sender's IPv4 address in dotted form and the datagram as text.
// Its result is not used.
using TUDPProcessFunction = std::function<int(const std::string& AIP, const std::string& AText)>;

constexpr int cUdpPort = 3027;
constexpr int cUdpBufferSize = 2018;

class TForm_QMUdp : public QObject {
    Q_OBJECT
public:
    explicit TForm_QMUdp(QObject* owner = nullptr);
    ~TForm_QMUdp() override;

    // Sets the callback; listen port above 0: the receiver listens on 0.0.0.0:<listenPort>;
    // send port above 0: the sender takes a free local port and aims at
    // 255.255.255.255:<sendPort>. A socket that cannot be bound throws std::runtime_error.
    void Start(int sendPort, int listenPort, TUDPProcessFunction callback);
    // Broadcasts the text as one datagram; throws std::runtime_error when the sender is not
    // aimed yet or the send fails.
    void Send(const std::string& text);

    TUDPProcessFunction DataProcess;
    QUdpSocket* goUdpReceiver;
    QUdpSocket* goUdpSender;

    // The receiver's data-available event: each pending datagram goes to DataProcess. A
    // datagram longer than cUdpBufferSize arrives as an empty text, and the text ends at the
    // first zero byte. Errors, the callback's included, are dropped.
    void WSocket_RecvDataAvailable();

private:
    bool ReceiveOne();  // false when the read failed

    quint16 FSendPort = 0;
};

// The server's announcer: nullptr until the first UdpStart, then owned by the application
// object until the program ends.
extern TForm_QMUdp* Form_QMUdp;

// Creates the announcer when there is none and starts it (TForm_QMUdp::Start). Catches
// nothing. The result carries nothing.
int UdpStart(int sendPort, int listenPort, TUDPProcessFunction callback);
// Broadcasts one datagram through the announcer; every error is dropped (a send before
// UdpStart, say). The result carries nothing.
int UdpSend(const std::string& text);
// The server's callback: what arrives has no effect.
int ProcessUdpData(const std::string& AIP, const std::string& AText);
// {"port":<giPort>,"processid":<this process id>}, compact.
std::string UdpAnnouncement();

// Makes the window's StartUdp hook start the announcer on cUdpPort, with ProcessUdpData.
void kvWireUdp(TMainForm& form);
