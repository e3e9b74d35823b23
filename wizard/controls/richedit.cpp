/*
 * Sets up a read-only plain-text box with no wrapping, both scroll bars always shown, the button
 * colour as background and a monospace font.
 */
#include "wizard/controls/richedit.h"

TRichEdit::TRichEdit(QWidget* parent, const char* name) : QPlainTextEdit(parent) {
    setObjectName(QString::fromUtf8(name));
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    setPalette(pal);
    QFont f(QStringLiteral("Monospace"));
    // The TypeWriter hint lets Qt fall back to some fixed-pitch font when no family named
    // Monospace exists.
    f.setStyleHint(QFont::TypeWriter);
    setFont(f);
}
