#pragma once
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// A temporary folder, removed at the end of the test.
struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/tlv-wiz-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline std::string ReadFile(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& f, const std::string& data) {
    std::ofstream out(f, std::ios::binary);
    out << data;
}
