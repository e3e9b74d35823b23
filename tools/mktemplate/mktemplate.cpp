// Turns a report template source (UTF-8 RTF with a few text macros) into the ASCII RTF file that
// ships: a character of Windows-1251 becomes its \'xx escape, any other one a \uN? escape; lines
// end in CR LF.
//
// Source syntax, besides RTF:
//   $def NAME text   defines NAME as the rest of the line (the line itself is dropped);
//   $NAME$           stands for the text of NAME (defined earlier; it may use earlier macros);
//   $-- ...          a comment line, dropped;
//   $include FILE    the lines of FILE (beside the source) in place of this one, read by the same
//                    rules: definitions shared by several templates stand once.
// A "$" that starts no macro is an error, so a typing slip cannot reach a template.
//
// Usage: tlv-mktemplate <output> <source>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "platform/codepage.h"

namespace {

[[noreturn]] void Fail(const std::string& source, int line, const std::string& what) {
    std::cerr << source << ":" << line << ": " << what << "\n";
    std::exit(1);
}

std::string Expand(const std::string& text, const std::map<std::string, std::string>& macros,
                   const std::string& source, int line) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '$') {
            out.push_back(text[i++]);
            continue;
        }
        size_t end = text.find('$', i + 1);
        if (end == std::string::npos) Fail(source, line, "unpaired '$'");
        auto it = macros.find(text.substr(i + 1, end - i - 1));
        if (it == macros.end()) Fail(source, line, "unknown macro '" + text.substr(i + 1, end - i - 1) + "'");
        out += it->second;
        i = end + 1;
    }
    return out;
}

// UTF-8 to ASCII RTF.
std::string Escape(const std::string& utf8, const std::string& source, int line) {
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (len == 0 || i + len > utf8.size()) Fail(source, line, "invalid UTF-8");
        std::string ch = utf8.substr(i, len);
        if (!platform::IsValidUtf8(ch)) Fail(source, line, "invalid UTF-8");
        std::string b = platform::Utf8ToCp1251(ch);
        char buf[16];
        if (b.size() == 1 && b[0] != '?') {
            std::snprintf(buf, sizeof buf, "\\'%02x", static_cast<unsigned char>(b[0]));
        } else {
            unsigned cp = c & (0xFF >> (len + 1));
            for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            if (cp > 0xFFFF) Fail(source, line, "character outside the basic plane");
            std::snprintf(buf, sizeof buf, "\\u%d?", cp > 0x7FFF ? static_cast<int>(cp) - 0x10000 : static_cast<int>(cp));
        }
        out += buf;
        i += len;
    }
    return out;
}

// Appends what the source's lines give to `out`, its definitions to `macros`.
void Translate(const std::string& source, std::map<std::string, std::string>& macros, std::string& out, int depth) {
    std::ifstream in(source, std::ios::binary);
    if (!in) Fail(source, 0, "cannot be read");
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.rfind("$--", 0) == 0) continue;
        if (text.rfind("$include ", 0) == 0) {
            if (depth >= 8) Fail(source, line, "includes nested too deep");
            const size_t slash = source.rfind('/');
            const std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
            Translate(folder + text.substr(9), macros, out, depth + 1);
            continue;
        }
        if (text.rfind("$def ", 0) == 0) {
            size_t blank = text.find(' ', 5);
            std::string name = text.substr(5, blank == std::string::npos ? std::string::npos : blank - 5);
            std::string value = blank == std::string::npos ? "" : text.substr(blank + 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            macros[name] = Expand(value, macros, source, line);
            continue;
        }
        out += Escape(Expand(text, macros, source, line), source, line);
        out += "\r\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tlv-mktemplate <output> <source>\n";
        return 2;
    }
    std::map<std::string, std::string> macros;
    std::string out;
    Translate(argv[2], macros, out, 0);
    std::ofstream o(argv[1], std::ios::binary);
    o << out;
    if (!o.flush()) Fail(argv[1], 0, "cannot be written");
    return 0;
}
