/*
 * Keeps check boxes in step with actions. Each action lists its boxes, and any change of its state
 * makes each box copy Checked, Enabled and Visible with signals blocked. SetAction keeps both ends
 * of the link consistent, and the destructor of either end breaks it.
 */
#include "wizard/controls/checkbox.h"

#include <QSignalBlocker>
#include <algorithm>
#include <memory>

#include "platform/qt/guithread.h"

TAction::~TAction() {
    // Lets each box's destructor call SetAction(nullptr) without touching this action.
    for (TCheckBox* box : clients_) box->action_ = nullptr;
}

void TAction::SetChecked(bool on) {
    checked_ = on;
    Update();
}
void TAction::SetEnabled(bool on) {
    enabled_ = on;
    Update();
}
void TAction::SetVisible(bool on) {
    visible_ = on;
    Update();
}
void TAction::Execute() {
    if (OnExecute) platform_qt::Guarded([&] { OnExecute(this); });
}
void TAction::Update() {
    for (TCheckBox* c : clients_) c->FollowAction();
}

TAction* TActionList::Add(const std::string& name) {
    actions_.push_back(std::make_unique<TAction>(name));
    return actions_.back().get();
}

TCheckBox::TCheckBox(QWidget* parent, const char* name, const std::string& caption)
    : QCheckBox(QString::fromStdString(caption), parent) {
    setObjectName(QString::fromUtf8(name));
    connect(this, &QCheckBox::clicked, this, [this](bool) {
        if (OnClick) platform_qt::Guarded([&] { OnClick(this); });
    });
}

TCheckBox::~TCheckBox() { SetAction(nullptr); }

// Rebinding to the same action first removes the box, so it is never listed twice.
void TCheckBox::SetAction(TAction* action) {
    if (action_) {
        auto& c = action_->clients_;
        c.erase(std::remove(c.begin(), c.end(), this), c.end());
    }
    action_ = action;
    if (action_) {
        action_->clients_.push_back(this);
        FollowAction();
    }
}

// Needs a bound action; callers reach it only when action_ is set.
void TCheckBox::FollowAction() {
    QSignalBlocker b(this);
    setChecked(action_->Checked());
    setEnabled(action_->Enabled());
    setVisible(action_->Visible());
}
