// A menu of buttons under a title, opened over a screen: the screens'
// action sheet. Buttons are numbered in the order they were added; any
// button closes the sheet and reports its index. Escape and closing the
// sheet report nothing, not even the Cancel button's index.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace trevalo {

class ActionSheet : public QDialog {
    Q_OBJECT

  public:
    enum class Style { Default, Destructive, Cancel };

    // Main thread. The parent screen owns the sheet.
    explicit ActionSheet(QWidget* parent = nullptr);
    ~ActionSheet() override;

    // Main thread. The text above the buttons; empty hides it.
    QString title() const;
    void setTitle(const QString& title);

    // Main thread. Adds a button and returns its index. A Cancel button is
    // set apart below the others.
    int addButtonWithTitle(const QString& text, Style style = Style::Default);
    // Main thread. The number of buttons, and the button of `index` (owned
    // by the sheet; null when out of range).
    int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
    QPushButton* buttonAtIndex(int index) const;
    // Main thread. The index of the Cancel button, or -1.
    int cancelButtonIndex() const { return cancelIndex_; }

    // Main thread. Opens the sheet over its parent's window without
    // blocking; the answer comes through clickedButtonAtIndex.
    void showInView();

  signals:
    // A button was pressed; the sheet is already closed.
    void clickedButtonAtIndex(int index);

  private:
    void place();

    QLabel* title_ = nullptr;
    QVBoxLayout* main_ = nullptr;
    QVBoxLayout* cancelArea_ = nullptr;
    std::vector<QPushButton*> buttons_;
    int cancelIndex_ = -1;
};

}  // namespace trevalo
