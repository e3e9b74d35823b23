#pragma once
// Fixtures of the measurement tests: settings files written to a temporary folder, a list view that
// records every call and the thread it came from, and a trace viewer that keeps the value lines.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/inifile.h"
#include "tests/wizard/testdir.h"
#include "wizard/measurement/listview.h"
#include "wizard/measurement/numeric.h"
#include "wizard/trace/tracelog.h"

namespace mtest {

// A settings file with the given text (UTF-8, LF line ends), removed with the object.
class TempIni {
public:
    explicit TempIni(const std::string& text) : path_(dir_ / "TLVerify.INI") {
        std::ofstream(path_, std::ios::binary) << text;
        ini_ = std::make_unique<platform::IniFile>(path_, platform::IniFile::Encoding::Utf8);
    }
    platform::IniFile& ini() { return *ini_; }
    operator const platform::IniFile&() const { return *ini_; }

private:
    TempDir dir_;
    std::string path_;
    std::unique_ptr<platform::IniFile> ini_;
};

struct ViewCall {
    std::string text;  // e.g. "checked 0 1", "sub 0 1 57,735/57.8/0.113% 0"
    std::thread::id thread;
};

class RecordingListView : public MeasureListView {
public:
    std::vector<ViewCall> calls;
    std::vector<std::string> columns;
    struct Item {
        std::string caption;
        bool checked = false;
        bool mark = false;
        std::vector<std::string> sub;
        std::vector<bool> subMark;
    };
    std::vector<Item> items;

    void Clear() override {
        Record("clear");
        columns.clear();
        items.clear();
    }
    void AddColumn(const std::string& c) override {
        Record("column " + c);
        columns.push_back(c);
    }
    void AddItem(const std::string& c, bool checked) override {
        Record("item " + c);
        items.push_back({c, checked, false, {}, {}});
    }
    void AddSubItem(int i, const std::string& t) override {
        Record("addsub " + std::to_string(i) + " " + t);
        items.at(i).sub.push_back(t);
        items.at(i).subMark.push_back(false);
    }
    void SetChecked(int i, bool b) override {
        Record("checked " + std::to_string(i) + " " + std::to_string(b));
        items.at(i).checked = b;
    }
    void SetItemMark(int i, bool b) override {
        Record("mark " + std::to_string(i) + " " + std::to_string(b));
        items.at(i).mark = b;
    }
    void SetSubItem(int i, int j, const std::string& t, bool m) override {
        Record("sub " + std::to_string(i) + " " + std::to_string(j) + " " + t + " " + std::to_string(m));
        items.at(i).sub.at(j) = t;
        items.at(i).subMark.at(j) = m;
    }
    void Repaint() override { Record("repaint"); }

private:
    void Record(std::string t) { calls.push_back({std::move(t), std::this_thread::get_id()}); }
};

// Sets the regional decimal separator for a scope.
struct ScopedSeparator {
    explicit ScopedSeparator(char c) { SetRegionalDecimalSeparator(c); }
    ~ScopedSeparator() { SetRegionalDecimalSeparator(0); }
};

// A trace viewer that keeps the value lines: "text=number" for every control 1 .. control 5 line
// made of one text and one number.
class TraceLines : public TraceTransport {
public:
    TraceLines() : prev_(SetTraceTransport(this)) {
        DestroyLog();
        LogDepth = 0;
        CreateLog("measurement test");
    }
    ~TraceLines() override {
        DestroyLog();
        LogDepth = 0;
        SetTraceTransport(prev_);
    }
    std::vector<std::string> lines;

    intptr_t FindWindow() override { return 7; }
    bool SendCopyData(intptr_t, uint16_t, uint32_t dwData, const void* data, uint32_t size) override {
        const uint16_t command = dwData & 0xFFFF, param = dwData >> 16;
        std::string bytes(static_cast<const char*>(data ? data : ""), data ? size : 0);
        if (command == 4 && param == 1) current_ = "";
        if (command == 1) current_ += bytes.substr(0, bytes.find('\0'));
        if (command == 3 && size == 4) {
            int32_t v;
            std::memcpy(&v, data, 4);
            current_ += std::to_string(v);
        }
        if (command == 4 && param == 5) lines.push_back(current_);
        return true;
    }
    void ReleaseWindow(intptr_t) override {}

private:
    TraceTransport* prev_;
    std::string current_;
};

}  // namespace mtest
