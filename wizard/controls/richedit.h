#pragma once
// The read-only text box of the information pages: plain text, no word wrap, both scroll bars,
// the colour of a button face.
#include <QPlainTextEdit>
#include <string>

class TRichEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    TRichEdit(QWidget* parent, const char* name);
    std::string Text() const { return toPlainText().toStdString(); }
    void SetText(const std::string& text) { setPlainText(QString::fromStdString(text)); }
};
