// The driver's comment store on any file bytes: a read of every key the file names, then one
// write of a calibrator's comment, then the reads again.
//
// Invariants: the store raises only its own result words; a refused write leaves the file byte
// for byte as it was; after a write the written key reads back the comment without its control
// characters and blanks around it, and every other key of every section reads what it read
// before (a write never corrupts other lines).
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/commentstore.h"
#include "driver/sgerror.h"
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzzcheck.h"

namespace {

const std::string& FileName() {
    static const std::string name = fuzz::ScratchFolder("store") + "/" + sgx::kCommentFileName;
    return name;
}

std::string ReadFile() {
    std::ifstream in(FileName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && Blank(s[b])) ++b;
    while (e > b && Blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Candidate section names and keys: the trimmed texts before "]" and "=" of the file's lines.
// They are only questions to put to the store; the store's answers are what is compared.
void Candidates(const std::string& data, std::set<std::string>& sections, std::set<std::string>& keys) {
    sections.insert("");
    sections.insert(sgx::kCommentSection);
    size_t pos = 0;
    while (pos <= data.size() && sections.size() + keys.size() < 64) {
        size_t nl = data.find('\n', pos);
        const std::string line = Trimmed(data.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (!line.empty() && line[0] == '[') {
            size_t close = line.find(']');
            if (close != std::string::npos) sections.insert(Trimmed(line.substr(1, close - 1)));
        } else if (size_t eq = line.find('='); eq != std::string::npos) {
            keys.insert(Trimmed(line.substr(0, eq)));
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
}

bool IsStoreWord(uint32_t w) { return w == sgx::kCommentFormatError || w == sgx::kCommentWriteError || w == sgx::kCommentKeyRefused; }

using Values = std::map<std::pair<std::string, std::string>, std::string>;

// Every candidate's value, or kRefused where the store refused the file for that question.
const char* const kRefused = "\x01refused";
Values ReadAll(const std::set<std::string>& sections, const std::set<std::string>& keys) {
    Values out;
    for (const std::string& s : sections)
        for (const std::string& k : keys) {
            try {
                out[{s, k}] = sgx::ReadIniValue(FileName(), s, k);
            } catch (const SgError& e) {
                FUZZ_CHECK(e.word == sgx::kCommentFormatError);
                out[{s, k}] = kRefused;
            }
        }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string key = in.ConsumeRandomLengthString(24);
    const std::string comment = in.ConsumeRandomLengthString(300);
    const std::string file = in.ConsumeRemainingBytesAsString();
    {
        std::ofstream out(FileName(), std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }

    std::set<std::string> sections, keys;
    Candidates(file, sections, keys);
    keys.insert(key);
    const Values before = ReadAll(sections, keys);

    try {
        sgx::WriteIniValue(FileName(), sgx::kCommentSection, key, comment);
    } catch (const SgError& e) {
        FUZZ_CHECK(IsStoreWord(e.word));
        FUZZ_CHECK(ReadFile() == file);
        return 0;
    }
    Values after = ReadAll(sections, keys);
    std::string expected;
    for (char c : comment)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) expected.push_back(c);
    FUZZ_CHECK((after[{sgx::kCommentSection, key}]) == Trimmed(expected));
    for (const auto& [where, value] : before) {
        if (where.first == sgx::kCommentSection && where.second == key) continue;
        FUZZ_CHECK(after[where] == value);
    }
    return 0;
}
