// The settings file: any bytes load; then one change (a key rewritten, added in a section or in a
// new section, or deleted; or a name the file could not read back, which is refused), saved and
// loaded again.
//
// Invariants: every section and key of the first load reads the same value after the round
// trip, except the one changed; the changed key reads exactly what was written without its control
// characters (or its default after a delete); the saved file holds every line of the original
// byte for byte apart from the few lines of the change, so a value never adds a line.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzzcheck.h"
#include "platform/inifile.h"

namespace {

const std::string& FileName() {
    static const std::string name = fuzz::ScratchFolder("ini") + "/TLVerify.INI";
    return name;
}

void WriteFile(const std::string& bytes) {
    std::ofstream out(FileName(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

std::string ReadFile() {
    std::ifstream in(FileName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file's lines as the settings file sees them: split at LF, the CRs before it dropped (a CR
// that ends the last line of a file without CR LF cannot be told from a line break's, so the
// comparison leaves line ends out).
std::vector<std::string> SplitLines(const std::string& data) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        std::string line = data.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return lines;
}

using Key = std::pair<std::string, std::string>;  // section, key as the file names them
// Two defaults: a key is missing only when each read gives its own (a file may hold either text).
const char* const kMissing = "\x01missing";
const char* const kAbsent = "\x02" "absent";

std::map<Key, std::string> Snapshot(const platform::IniFile& ini) {
    std::map<Key, std::string> values;
    for (const std::string& s : ini.ReadSections()) {
        FUZZ_CHECK(ini.SectionExists(s));
        for (const std::string& k : ini.ReadSection(s)) {
            const std::string v = ini.ReadString(s, k, kMissing);
            FUZZ_CHECK((v != kMissing || ini.ReadString(s, k, kAbsent) != kAbsent) && ini.ValueExists(s, k));
            values.emplace(Key{s, k}, v);
        }
    }
    return values;
}

bool IsControl(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F; }

// A value of printable ASCII, tabs and quotes included, with control characters among it; and what
// it must read back as: the control characters removed (a value is one line), everything else as
// it was, blanks and quotes at either end included.
void TakeValue(FuzzedDataProvider& in, std::string& value, std::string& readBack) {
    for (char c : in.ConsumeRandomLengthString(64))
        if ((c >= ' ' && c < 0x7F) || c == '\t' || IsControl(c)) value.push_back(c);
    for (char c : value)
        if (!IsControl(c)) readBack.push_back(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const uint8_t op = in.ConsumeIntegral<uint8_t>() % 5;
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    std::string value, readBack;
    TakeValue(in, value, readBack);
    const std::string original = in.ConsumeRemainingBytesAsString();
    WriteFile(original);

    platform::IniFile first(FileName());
    const std::map<Key, std::string> before = Snapshot(first);
    const std::vector<std::string> sections = first.ReadSections();

    // A name the file could not read back is refused and changes nothing: a key or section name
    // with a control character or a character Windows-1251 lacks, a key that would be a header or
    // a comment or is cut at its '=', a section cut at its ']'.
    if (op == 4) {
        const std::string bad(1, static_cast<char>(pick % 0x20 == '\t' ? 0x7F : pick % 0x20));
        const std::string name = sections.empty() ? "FuzzSection" : sections[pick % sections.size()];
        FUZZ_CHECK(!first.WriteString(name, "Fuzz" + bad + "Key", value));
        FUZZ_CHECK(!first.WriteString(name + bad, "FuzzKey", value));
        for (const char* key : {"[FuzzKey", " [Fuzz]Key", ";FuzzKey", " ;FuzzKey", "Fuzz=Key", "Fuzz\u4E2DKey"})
            FUZZ_CHECK(!first.WriteString(name, key, value));
        FUZZ_CHECK(!first.WriteString(name + "]", "FuzzKey", value));
        FUZZ_CHECK(!first.WriteString(name + "\u4E2D", "FuzzKey", value));
        FUZZ_CHECK(!first.Modified() && first.UpdateFile() && ReadFile() == original);
        return 0;
    }

    // The change: 0 rewrite an existing key, 1 add a key to an existing section, 2 add a key in a
    // section of its own, 3 delete an existing key.
    Key changed{"FuzzSection", "FuzzKey"};
    if ((op == 0 || op == 3) && !before.empty()) {
        auto it = before.begin();
        std::advance(it, pick % before.size());
        changed = it->first;
    } else if (op == 1 && !sections.empty()) {
        changed.first = sections[pick % sections.size()];
    }
    const bool deleted = op == 3 && before.count(changed);
    bool named = true;  // names read from the file may hold control characters: never written
    for (const std::string* n : {&changed.first, &changed.second})
        for (char c : *n) named = named && !IsControl(c);
    if (deleted) {
        first.DeleteKey(changed.first, changed.second);
    } else if (!named) {
        FUZZ_CHECK(!first.WriteString(changed.first, changed.second, value));
        FUZZ_CHECK(!first.Modified() && first.UpdateFile() && ReadFile() == original);
        return 0;
    } else {
        FUZZ_CHECK(first.WriteString(changed.first, changed.second, value));
    }
    FUZZ_CHECK(first.UpdateFile());

    const std::string saved = ReadFile();
    platform::IniFile second(FileName());
    const std::map<Key, std::string> after = Snapshot(second);
    for (const auto& [key, v] : before) {
        if (platform::NamesEqual(key.first, changed.first) && platform::NamesEqual(key.second, changed.second)) continue;
        auto it = after.find(key);
        FUZZ_CHECK(it != after.end() && it->second == v);
    }
    if (!deleted) FUZZ_CHECK(second.ReadString(changed.first, changed.second, kMissing) == readBack);

    // Apart from the change, the lines are the original ones.
    const std::vector<std::string> a = SplitLines(original), b = SplitLines(saved);
    size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    FUZZ_CHECK(a.size() - prefix - suffix <= 1);
    FUZZ_CHECK(b.size() - prefix - suffix <= 3);
    return 0;
}
