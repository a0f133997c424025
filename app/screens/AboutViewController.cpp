/*
 * Builds the about screen from a version label and three buttons whose texts are the build's maker
 * addresses. Every action goes through the injected opener, so the URLs can be recorded instead of
 * opened. The web and mail buttons open their URLs at once. The call button first shows a
 * two-button confirmation alert and dials only when its right button, index 1, is pressed.
 */
#include "AboutViewController.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "MakerAddresses.h"

namespace trevalo {

AboutViewController::AboutViewController(UrlOpener opener, QWidget* parent)
    : BaseViewController(parent), opener_(std::move(opener)) {
    setTitle(QStringLiteral("关于"));
    version_ =
        new QLabel(QStringLiteral("版本号: ") + QCoreApplication::applicationVersion(), this);
    version_->setAlignment(Qt::AlignCenter);
    auto* web = new QPushButton(QString::fromUtf8(maker::kWebSite), this);
    auto* mail = new QPushButton(QString::fromUtf8(maker::kSupportEmail), this);
    call_ = new QPushButton(QString::fromUtf8(maker::kTelephone), this);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(version_);
    layout->addWidget(web);
    layout->addWidget(mail);
    layout->addWidget(call_);
    layout->addStretch(1);
    connect(web, &QPushButton::clicked, this, &AboutViewController::openWebSite);
    connect(mail, &QPushButton::clicked, this, &AboutViewController::writeEmail);
    connect(call_, &QPushButton::clicked, this, [this] { call(); });
}

void AboutViewController::openWebSite() {
    opener_(QUrl(QString::fromUtf8(maker::kWebSite)));
}

void AboutViewController::writeEmail() {
    opener_(QUrl(QStringLiteral("mailto:") + QString::fromUtf8(maker::kSupportEmail)));
}

QMessageBox* AboutViewController::call() {
    return showCustomDialog(QStringLiteral("联系我们"),
                            QStringLiteral("即将为你拨打我们的商务合作电话，\n是否继续？"),
                            QStringLiteral("取消"), QStringLiteral("立即拨打"), [this](int index) {
                                // Index 0 (the cancel button) and -1 (any other button) both
                                // return without dialling.
                                if (index != 1) return;
                                QString number = QString::fromUtf8(maker::kTelephone);
                                // Spaces are removed before the number goes into a tel: URL, so
                                // "123 456" is dialled as tel:123456.
                                number.remove(QLatin1Char(' '));
                                opener_(QUrl(QStringLiteral("tel:") + number));
                            });
}

}  // namespace trevalo
