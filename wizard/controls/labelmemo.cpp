/*
 * Builds a read-only, unfocusable, frameless plain-text box painted in the window colour, with no
 * wrapping and no scroll bars, and sizes it from the font metrics of the given lines so that all
 * of them show.
 */
#include "wizard/controls/labelmemo.h"

QPlainTextEdit* LabelMemo(QWidget* parent, const char* name, const std::vector<std::string>& lines) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(QString::fromUtf8(name));
    m->setReadOnly(true);
    m->setFrameShape(QFrame::NoFrame);
    m->setFocusPolicy(Qt::NoFocus);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    QPalette pal = m->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    m->setPalette(pal);
    QStringList l;
    int widest = 0;
    const QFontMetrics fm(m->font());
    for (const std::string& s : lines) {
        l << QString::fromStdString(s);
        // The widest line in pixels sets the minimum width below.
        widest = std::max(widest, fm.horizontalAdvance(l.back()));
    }
    m->setPlainText(l.join(QLatin1Char('\n')));
    const int margin = static_cast<int>(m->document()->documentMargin());
    // One line spacing per line plus the document margin above and below plus 4 pixels: 3 lines at
    // 16 px spacing with margin 4 give 48 + 8 + 4 = 60.
    m->setFixedHeight(static_cast<int>(lines.size()) * fm.lineSpacing() + 2 * margin + 4);
    m->setMinimumWidth(widest + 2 * margin + 8);
    return m;
}
