#pragma once
// What the harnesses share: a check of an invariant that stops the run with the failed
// condition (libFuzzer then keeps the input that broke it), a reader that takes the input from
// the front in order (so seed inputs can be written as the messages they stand for), and a
// private scratch folder for harnesses that work on files, removed when the harness ends.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

namespace fuzz {
inline void RemoveScratchFolders();
}

#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
            fuzz::RemoveScratchFolders();                                                     \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

namespace fuzz {

// Takes values from the front of the input; past its end every value is 0 and every byte
// string empty.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    size_t Left() const { return left_; }
    uint8_t Byte() { return Get<uint8_t>(); }
    bool Bool() { return Byte() & 1; }
    // A little-endian integer (or the bits of a floating-point number).
    template <typename T>
    T Get() {
        static_assert(std::is_trivially_copyable_v<T>);
        uint8_t b[sizeof(T)] = {};
        const size_t n = left_ < sizeof(T) ? left_ : sizeof(T);
        std::memcpy(b, p_, n);
        p_ += n;
        left_ -= n;
        T v;
        std::memcpy(&v, b, sizeof v);
        return v;
    }
    // An integer from lo to hi.
    template <typename T>
    T In(T lo, T hi) {
        using U = std::make_unsigned_t<T>;
        const U span = static_cast<U>(hi - lo);
        const U v = Get<U>();
        return static_cast<T>(lo + (span == static_cast<U>(-1) ? v : static_cast<U>(v % (span + 1))));
    }
    std::vector<uint8_t> Bytes(size_t n) {
        if (n > left_) n = left_;
        std::vector<uint8_t> v(p_, p_ + n);
        p_ += n;
        left_ -= n;
        return v;
    }
    std::string Rest() {
        std::string s(reinterpret_cast<const char*>(p_), left_);
        p_ += left_;
        left_ = 0;
        return s;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

// The scratch folders this process made (never destroyed, so that the removal at exit still
// finds them after static objects are gone).
inline std::vector<std::string>& ScratchFolders() {
    static auto* folders = new std::vector<std::string>;
    return *folders;
}

// Removes the scratch folders and what they hold.
inline void RemoveScratchFolders() {
    for (const std::string& dir : ScratchFolders()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ScratchFolders().clear();
}

// A folder of this process for scratch files: inside TLV_FUZZ_SCRATCH when that names a folder
// (fuzz/scratch-run.sh makes one per run and removes it however the harness ends: a crash, a
// sanitizer report or a time-out end the process with _exit, past the removal here), else in
// memory where the system has it. It is removed with its content when the harness ends normally
// and when an invariant fails.
inline std::string ScratchFolder(const char* name) {
    const char* given = std::getenv("TLV_FUZZ_SCRATCH");
    for (const char* base : {given && *given ? given : "/dev/shm", "/dev/shm", "/tmp"}) {
        std::string dir = std::string(base) + "/tlv-fuzz-" + name + "-XXXXXX";
        if (mkdtemp(dir.data())) {
            if (ScratchFolders().empty()) std::atexit(RemoveScratchFolders);
            ScratchFolders().push_back(dir);
            return dir;
        }
    }
    FUZZ_CHECK(!"no scratch folder");
    return "";
}

}  // namespace fuzz
