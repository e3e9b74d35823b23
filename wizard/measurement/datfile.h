#pragma once
// The report data file "DAT.txt": records "|" n ":" key ":" value, block 0 records ending in CR LF,
// block n >= 1 records forming one row per line. Texts are UTF-8 in memory and Windows-1251 in the
// file. The writers take plain data (texts and grid snapshots taken on the GUI thread), never widgets.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/filereplacement.h"

// Where the records go. Write throws Exception when the bytes cannot be written.
class DatSink {
public:
    virtual ~DatSink() = default;
    virtual void Write(const std::string& bytes) = 0;
};

// The file, written anew by the program's one writer of files (platform::FileReplacement) and by
// its rules, for a regular file only: a FIFO, a device or another thing under the name fails at
// once, never waited for. It is the run's own scratch file: a symbolic link under its name is
// replaced by the file itself, and whatever the link pointed at stays as it was. The constructor throws when the file cannot be made; Close puts the
// written records in place of the old file and throws when anything failed. A file not closed is
// abandoned: the old one (or none) stays.
class DatFile : public DatSink {
public:
    explicit DatFile(const std::string& path);
    ~DatFile() override;
    DatFile(const DatFile&) = delete;
    DatFile& operator=(const DatFile&) = delete;
    void Write(const std::string& bytes) override;
    void Close();

private:
    void Flush();
    std::string path_;
    platform::FileReplacement file_;
    bool closed_ = false;
    std::string buffer_;
};

// Collects the bytes in memory.
class DatMemory : public DatSink {
public:
    void Write(const std::string& bytes) override { Bytes += bytes; }
    std::string Bytes;
};

// The one output stream of the report run (not owned; null outside a report run).
extern DatSink* DatStream;

// Installs a sink as DatStream for a scope.
class ScopedDatStream {
public:
    explicit ScopedDatStream(DatSink* sink) : previous_(DatStream) { DatStream = sink; }
    ~ScopedDatStream() { DatStream = previous_; }
    ScopedDatStream(const ScopedDatStream&) = delete;
    ScopedDatStream& operator=(const ScopedDatStream&) = delete;

private:
    DatSink* previous_;
};

// Appends the text, as Windows-1251, to DatStream. Throws when there is no stream or it fails.
void DatWrite(const std::string& text);

std::string DatRecord(int n, const std::string& prefix, const std::string& name, const std::string& suffix,
                      const std::string& value);
std::string DatRecordText(int n, const std::string& prefix, const std::string& name, const std::string& suffix,
                          const std::string& value);
// The real in the general 15-digit format with the regional decimal separator.
std::string DatRecordReal(int n, const std::string& prefix, const std::string& name, const std::string& suffix,
                          double value);
// "Да" or "Нет".
std::string DatRecordBool(int n, const std::string& prefix, const std::string& name, const std::string& suffix,
                          bool value);

// The date picker's text: the Russian long date, e.g. "15 декабря 2024 г.".
struct CalendarDate {
    int Year = 0;
    int Month = 1;  // 1..12
    int Day = 1;
};
std::string LongDateText(const CalendarDate& date);

// A block-0 record with prefix section + "_" and the control's text (edit, combo box) or date.
std::string DatControlRecord(const std::string& section, const std::string& key, const std::string& text);
std::string DatControlRecord(const std::string& section, const std::string& key, const CalendarDate& date);

// A string grid's contents, taken on the GUI thread.
struct GridSnapshot {
    int RowCount = 0;
    int ColCount = 0;
    int FixedRows = 0;
    int FixedCols = 0;
    std::vector<std::string> Cells;  // row by row, ColCount per row

    GridSnapshot() = default;
    GridSnapshot(int cols, int rows, int fixedCols = 1, int fixedRows = 1);
    const std::string& Cell(int col, int row) const;
    void SetCell(int col, int row, std::string text);
};

// Rows 1..last whose columns 1..last are not all empty; every column from 0 of such a row.
// DatGridRows: block-1 records K + "_" + c, one line per row.
std::string DatGridRows(const std::string& section, const std::string& name, const GridSnapshot& grid);
// DatGridCells: block-0 records K + "_" + r + "_" + c, each followed by an empty line.
std::string DatGridCells(const std::string& section, const std::string& name, const GridSnapshot& grid);
// DatGridBlock2: block-2 records K + "_" + r + "_" + c with no line end.
std::string DatGridBlock2(const std::string& section, const std::string& name, const GridSnapshot& grid);
// map[(r - fixed rows) * 3 + (c - fixed columns)] = cell not empty, over the non-fixed cells;
// the map is grown when it is too small for the grid.
void GridFilledMap(std::vector<uint8_t>& map, const GridSnapshot& grid);
// At least one non-fixed cell reads "Соответствует" and no non-empty one reads anything else.
bool GridIsQuality(const GridSnapshot& grid);
