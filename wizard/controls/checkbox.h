#pragma once
// A check box bound to an action, in the manner of the class library: the box shows its action's
// Checked, Enabled and Visible state (updates from the action fire nothing), and a click by the
// user fires the box's OnClick with the box as Sender.
#include <QCheckBox>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TCheckBox;

class TAction {
public:
    explicit TAction(std::string name) : Name(std::move(name)) {}
    // Its boxes forget it: a page's actions may go before the boxes that the page's widgets own.
    ~TAction();
    TAction(const TAction&) = delete;
    TAction& operator=(const TAction&) = delete;

    const std::string Name;
    bool Checked() const { return checked_; }
    bool Enabled() const { return enabled_; }
    bool Visible() const { return visible_; }
    void SetChecked(bool on);
    void SetEnabled(bool on);
    void SetVisible(bool on);
    // Runs OnExecute (guarded) with the action as Sender.
    void Execute();
    std::function<void(TAction* Sender)> OnExecute;

private:
    friend class TCheckBox;
    void Update();
    bool checked_ = false, enabled_ = true, visible_ = true;
    std::vector<TCheckBox*> clients_;
};

// Owns its actions.
class TActionList {
public:
    TAction* Add(const std::string& name);
    const std::vector<std::unique_ptr<TAction>>& Actions() const { return actions_; }

private:
    std::vector<std::unique_ptr<TAction>> actions_;
};

class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    TCheckBox(QWidget* parent, const char* name, const std::string& caption = "");
    ~TCheckBox() override;

    void SetAction(TAction* action);
    TAction* Action() const { return action_; }
    bool Checked() const { return isChecked(); }

    std::function<void(QObject* Sender)> OnClick;

private:
    friend class TAction;
    void FollowAction();
    TAction* action_ = nullptr;
};
