/*
 * Builds a bottom menu dialog with two groups. A white rounded group holds the optional title and
 * the ordinary buttons, separated by hairlines; a second group stays hidden until a Cancel button
 * is added. Each button gets the index it was added at, and pressing it hides the dialog and emits
 * that index. showInView sizes the dialog, places it at the bottom centre of the parent's window
 * and opens it without blocking.
 */
#include "ActionSheet.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace trevalo {
namespace {

constexpr int kButtonHeight = 46;
constexpr int kSheetWidth = 360;

// The type selector matches ActionSheet, with Qt writing its namespace as "--". The sheetStyle
// property rules colour destructive buttons red and make Cancel bold.
const char* kSheetStyle = R"(
trevalo--ActionSheet { background: #eceef1; }
QFrame#group { background: #ffffff; border-radius: 10px; }
QFrame#line { background: #e3e4e6; border: none; }
QLabel#title { color: #8a8f96; font-size: 13px; padding: 10px 12px;
               border-bottom: 1px solid #e3e4e6; }
QPushButton { background: transparent; border: none; color: #00b04f; font-size: 17px; }
QPushButton:pressed { background: #e6e8eb; }
QPushButton:disabled { color: #b9bdc3; }
QPushButton[sheetStyle="destructive"] { color: #e5393b; }
QPushButton[sheetStyle="destructive"]:disabled { color: #efb3b4; }
QPushButton[sheetStyle="cancel"] { font-weight: bold; }
)";

QFrame* makeGroup(QWidget* parent, QVBoxLayout** layout) {
    auto* group = new QFrame(parent);
    group->setObjectName(QStringLiteral("group"));
    *layout = new QVBoxLayout(group);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(0);
    return group;
}

QFrame* makeLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("line"));
    line->setFixedHeight(1);
    return line;
}

}  // namespace

ActionSheet::ActionSheet(QWidget* parent) : QDialog(parent) {
    setWindowFlag(Qt::FramelessWindowHint);
    // This lets the style sheet's background rule paint the dialog itself.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromLatin1(kSheetStyle));
    setFixedWidth(kSheetWidth);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(8);

    outer->addWidget(makeGroup(this, &main_));
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    title_->hide();
    main_->addWidget(title_);

    QFrame* cancelGroup = makeGroup(this, &cancelArea_);
    cancelGroup->hide();
    outer->addWidget(cancelGroup);

    // Escape and closing (QDialog::reject) report nothing: only a button answers.
}

ActionSheet::~ActionSheet() = default;

QString ActionSheet::title() const {
    return title_->text();
}

void ActionSheet::setTitle(const QString& title) {
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
}

int ActionSheet::addButtonWithTitle(const QString& text, Style style) {
    // The index is the button count before this one, so indices run 0, 1, 2 across both groups,
    // Cancel included.
    const int index = numberOfButtons();
    auto* button = new QPushButton(text, this);
    button->setFixedHeight(kButtonHeight);
    button->setFocusPolicy(Qt::NoFocus);
    if (style == Style::Destructive) button->setProperty("sheetStyle", "destructive");
    if (style == Style::Cancel) {
        button->setProperty("sheetStyle", "cancel");
        cancelArea_->addWidget(button);
        cancelArea_->parentWidget()->show();
        // A later Cancel button replaces the reported cancel index.
        cancelIndex_ = index;
    } else {
        // Every ordinary button except the first gets a separator before it. When the group holds
        // only the title (count 1), no separator is added.
        if (main_->count() > 1) main_->addWidget(makeLine(this));  // item 0 is the title
        main_->addWidget(button);
    }
    // Each button reports the index captured here. The sheet is hidden and marked Accepted before
    // the signal goes out.
    connect(button, &QPushButton::clicked, this, [this, index] {
        hide();
        setResult(QDialog::Accepted);
        emit clickedButtonAtIndex(index);
    });
    buttons_.push_back(button);
    return index;
}

QPushButton* ActionSheet::buttonAtIndex(int index) const {
    if (index < 0 || index >= numberOfButtons()) return nullptr;
    return buttons_[static_cast<std::size_t>(index)];
}

void ActionSheet::showInView() {
    // The dialog is sized first so that place() works from its final height.
    adjustSize();
    place();
    open();
}

void ActionSheet::place() {
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner == nullptr) return;
    const QRect area = owner->frameGeometry();
    // The sheet is centred on the window frame and sits 8 pixels above its bottom edge. A 360-wide
    // sheet over a window centred at x 500 starts at x 320. Without a parent window the position
    // is left unchanged.
    move(area.center().x() - width() / 2, area.bottom() - height() - 8);
}

}  // namespace trevalo
