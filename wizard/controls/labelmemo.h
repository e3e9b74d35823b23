#pragma once
// A read-only memo used as a label: no frame, no scroll bars, the window's colour, exactly as tall
// as its lines, so every line shows and nothing scrolls.
#include <QPlainTextEdit>
#include <string>
#include <vector>

QPlainTextEdit* LabelMemo(QWidget* parent, const char* name, const std::vector<std::string>& lines);
