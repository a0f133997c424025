// Helpers for the screen tests: finding and answering a screen's alerts.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include "BaseViewController.h"

namespace trevalo::test {

// The button of `box` with the given text, or null.
inline QAbstractButton* alertButton(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

// The one open alert of `screen`, or null.
inline QMessageBox* openAlert(QWidget* screen) {
    const auto boxes = screen->findChildren<QMessageBox*>();
    QMessageBox* found = nullptr;
    for (QMessageBox* b : boxes)
        if (b->isVisible()) found = b;
    return found;
}

// Clicks the button with the given text like a user and lets the alert close.
inline void answer(QMessageBox* box, const QString& text) {
    QAbstractButton* button = alertButton(box, text);
    ASSERT_NE(button, nullptr) << text.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
}

}  // namespace trevalo::test
