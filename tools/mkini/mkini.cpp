// Joins UTF-8 text sources into one Windows-1251 file with CR LF line ends.
// Usage: tlv-mkini OUTPUT INPUT...
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/codepage.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: tlv-mkini OUTPUT INPUT...\n";
        return 2;
    }
    std::string text;
    // Inputs are read in argument order. An unreadable or non-UTF-8 input stops with status 1
    // before any output is written.
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << "tlv-mkini: cannot read " << argv[i] << "\n";
            return 1;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        std::string part = ss.str();
        if (!platform::IsValidUtf8(part)) {
            std::cerr << "tlv-mkini: " << argv[i] << " is not UTF-8\n";
            return 1;
        }
        // A newline is added between parts only when the previous part lacks one, so two lines
        // never merge.
        if (!text.empty() && text.back() != '\n') text.push_back('\n');
        text += part;
    }
    std::string crlf;
    // Every CR is dropped and every LF becomes CR LF, so LF and CR LF inputs give the same bytes.
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') crlf += "\r\n";
        else crlf.push_back(c);
    }
    std::string bytes = platform::Utf8ToCp1251(crlf);
    // The output goes to OUTPUT.tmp and is renamed only after a successful write, so a failed
    // write leaves OUTPUT as it was.
    std::string tmp = std::string(argv[1]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << bytes;
        if (!out) {
            std::cerr << "tlv-mkini: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) {
        std::cerr << "tlv-mkini: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
