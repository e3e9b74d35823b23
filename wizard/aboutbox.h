/*
 * Declares the About dialog, whose child widgets are public pointers set by its constructor, and
 * the global OKBottomDlg pointer to one such dialog.
 */
#pragma once
// The About box.
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QFrame;

class TOKBottomDlg : public QDialog {
    Q_OBJECT
public:
    explicit TOKBottomDlg(QWidget* parent = nullptr);
    // Opens the address label's text through the shell opener. eventFilter calls it when the mouse
    // is released over that label.
    void Label4Click(QObject* Sender);

    QFrame* Bevel1;
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label6;
    QPlainTextEdit* Memo1;
    QLabel* Label4;
    QLabel* Label5;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

extern TOKBottomDlg* OKBottomDlg;
