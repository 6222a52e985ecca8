/*
 * Builds the fixed-size dialog in code: a wrapped advice label, a read-only centred field holding
 * the registry key path, and a button wired to Button1Click, which closes it.
 */
#include "kvReg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TForm_Reg::TForm_Reg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("  Korvo优化"));
    setFixedSize(427, 224);
    // The layout is parented to the dialog and reparents each added widget to it, so Qt frees them
    // with the dialog.
    auto* layout = new QVBoxLayout(this);
    auto* advice =
        new QLabel(QString::fromUtf8("请修改注册表HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows "
                                     "NT\\CurrentVersion\\Windows的USERProcessHandleQuota值 "
                                     "为500000，然后重新启动！（仅需设置一次）"));
    advice->setWordWrap(true);
    auto* key = new QLineEdit(QStringLiteral(
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows"));
    key->setReadOnly(true);
    key->setAlignment(Qt::AlignCenter);
    auto* ok = new QPushButton(QString::fromUtf8("确定"));
    connect(ok, &QPushButton::clicked, this, &TForm_Reg::Button1Click);
    layout->addWidget(advice);
    layout->addWidget(key);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
}

void TForm_Reg::Button1Click() {
    close();
}
