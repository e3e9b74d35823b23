/*
 * Builds the report data file's records and writes them. DatWrite turns UTF-8 text into
 * Windows-1251 and hands it to the global DatStream, which during a report run may be a DatFile. A
 * DatFile gathers the bytes, writes them through platform::FileReplacement whenever 64 KiB have
 * gathered, and puts the file in place only on Close. The DatRecord helpers format one record
 * each, and the grid helpers walk a GridSnapshot's filled rows into records of block 0, 1 or 2.
 * GridFilledMap and GridIsQuality reduce a snapshot to a map of filled cells and a pass verdict.
 */
#include "wizard/measurement/datfile.h"

#include <algorithm>
#include <cerrno>

#include "platform/codepage.h"
#include "platform/exception.h"
#include "wizard/measurement/numeric.h"

DatSink* DatStream = nullptr;

namespace {
constexpr size_t kBufferSize = 64 * 1024;

// The reasons in the words the settings save gives them.
std::string FileError(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + platform::FileFailureReason(error);
}
}  // namespace

// The merge reads the records back: a device under the name would take them and give none. The
// file is the run's own scratch file: a link under its name is replaced, never written through.
DatFile::DatFile(const std::string& path)
    : path_(path),
      file_(platform::TempNaming::Suffixed, platform::DeviceTargets::Refused, platform::LinkTargets::Replaced) {
    // The reason is taken from the replacement's error code, and no DatFile exists without an open
    // replacement.
    if (!file_.Open(path)) throw Exception(FileError("Не удалось создать файл", path_, file_.Error()));
}

DatFile::~DatFile() = default;

void DatFile::Write(const std::string& bytes) {
    // After Close, writing throws with the EBADF reason instead of reaching a file already
    // committed.
    if (closed_) throw Exception(FileError("Не удалось записать файл", path_, EBADF));
    buffer_ += bytes;
    // Example: 60 KiB already buffered plus an 8 KiB write makes 68 KiB, which is at least 65536
    // bytes, so all of it goes out in one write; a single write larger than the threshold is not
    // split.
    if (buffer_.size() >= kBufferSize) Flush();
}

void DatFile::Flush() {
    const bool written = file_.Write(buffer_.data(), buffer_.size());
    // The buffer is emptied before the check, so the bytes of a failed write are dropped and are
    // not retried by the next flush.
    buffer_.clear();
    if (!written) throw Exception(FileError("Не удалось записать файл", path_, file_.Error()));
}

void DatFile::Close() {
    if (closed_) return;
    // closed_ is set before the flush and the commit, so a Close that throws is not attempted
    // again by a second Close, and later writes throw.
    closed_ = true;
    Flush();
    if (!file_.Commit()) throw Exception(FileError("Не удалось записать файл", path_, file_.Error()));
}

void DatWrite(const std::string& text) {
    if (!DatStream) throw Exception("Файл данных отчёта не открыт");
    DatStream->Write(platform::Utf8ToCp1251(text));
}

std::string DatRecord(int n, const std::string& prefix, const std::string& name, const std::string& suffix,
                      const std::string& value) {
    // Example: n = 1, prefix "S_", name "G", suffix "_0" and value "5" give "|1:S_G_0:5". Only
    // block 0 records get CR LF; the block n ≥ 1 records of one row share a line whose end the
    // caller adds.
    std::string r = "|" + std::to_string(n) + ":" + prefix + name + suffix + ":" + value;
    if (n == 0) r += "\r\n";
    return r;
}

std::string DatRecordText(int n, const std::string& prefix, const std::string& name, const std::string& suffix,
                          const std::string& value) {
    return DatRecord(n, prefix, name, suffix, value);
}

std::string DatRecordReal(int n, const std::string& prefix, const std::string& name, const std::string& suffix,
                          double value) {
    return DatRecord(n, prefix, name, suffix, FormatRegional(value));
}

std::string DatRecordBool(int n, const std::string& prefix, const std::string& name, const std::string& suffix,
                          bool value) {
    return DatRecord(n, prefix, name, suffix, value ? "Да" : "Нет");
}

std::string LongDateText(const CalendarDate& d) {
    static const char* const months[12] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                           "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
    // A month outside 1..12 gives no month word, and the two spaces around it are kept.
    const char* month = (d.Month >= 1 && d.Month <= 12) ? months[d.Month - 1] : "";
    return std::to_string(d.Day) + " " + month + " " + std::to_string(d.Year) + " г.";
}

std::string DatControlRecord(const std::string& section, const std::string& key, const std::string& text) {
    // Section "S" and key "K" give the key "S_K" as a block-0 record, which ends in CR LF.
    return DatRecord(0, section + "_", key, "", text);
}

std::string DatControlRecord(const std::string& section, const std::string& key, const CalendarDate& date) {
    return DatControlRecord(section, key, LongDateText(date));
}

GridSnapshot::GridSnapshot(int cols, int rows, int fixedCols, int fixedRows)
    : RowCount(rows), ColCount(cols), FixedRows(fixedRows), FixedCols(fixedCols),
      Cells(static_cast<size_t>(std::max(rows, 0) * std::max(cols, 0))) {}

const std::string& GridSnapshot::Cell(int col, int row) const {
    // Cells are stored row by row; at() throws std::out_of_range when the flat index is past the
    // cells.
    return Cells.at(static_cast<size_t>(row) * static_cast<size_t>(ColCount) + static_cast<size_t>(col));
}

void GridSnapshot::SetCell(int col, int row, std::string text) {
    Cells.at(static_cast<size_t>(row) * static_cast<size_t>(ColCount) + static_cast<size_t>(col)) = std::move(text);
}

namespace {

// Rows 1..last (row 0 is the title whatever the fixed rows) that hold text beyond column 0.
template <typename F>
void ForEachFilledRow(const GridSnapshot& g, F f) {
    for (int r = 1; r < g.RowCount; ++r) {
        bool empty = true;
        // A row counts as filled at its first non-empty cell from column 1 on; column 0 alone
        // never makes it filled.
        for (int c = 1; c < g.ColCount && empty; ++c) empty = g.Cell(c, r).empty();
        if (!empty) f(r);
    }
}

}  // namespace

std::string DatGridRows(const std::string& section, const std::string& name, const GridSnapshot& g) {
    const std::string k = section + "_" + name;
    std::string out;
    ForEachFilledRow(g, [&](int r) {
        // Example: section "S", name "G" and a row a|b|c give "|1:S_G_0:a|1:S_G_1:b|1:S_G_2:c" and
        // then CR LF. The row number is not in the key, so rows are told apart only by their
        // order.
        for (int c = 0; c < g.ColCount; ++c) out += DatRecord(1, k, "", "_" + std::to_string(c), g.Cell(c, r));
        out += "\r\n";
    });
    return out;
}

std::string DatGridCells(const std::string& section, const std::string& name, const GridSnapshot& g) {
    const std::string k = section + "_" + name;
    std::string out;
    ForEachFilledRow(g, [&](int r) {
        for (int c = 0; c < g.ColCount; ++c) {
            // Block 0 records already end in CR LF, so the extra one leaves an empty line. Row 2,
            // column 1 gives "|0:S_G_2_1:v" followed by two line ends.
            out += DatRecord(0, k, "", "_" + std::to_string(r) + "_" + std::to_string(c), g.Cell(c, r));
            out += "\r\n";
        }
    });
    return out;
}

std::string DatGridBlock2(const std::string& section, const std::string& name, const GridSnapshot& g) {
    const std::string k = section + "_" + name;
    std::string out;
    ForEachFilledRow(g, [&](int r) {
        for (int c = 0; c < g.ColCount; ++c)
            out += DatRecord(2, k, "_" + std::to_string(r), "_" + std::to_string(c), g.Cell(c, r));
    });
    return out;
}

void GridFilledMap(std::vector<uint8_t>& map, const GridSnapshot& g) {
    for (int r = g.FixedRows; r < g.RowCount; ++r)
        for (int c = g.FixedCols; c < g.ColCount; ++c) {
            // Each row takes three entries whatever the column count. With one fixed row and one
            // fixed column, cell (3, 2) goes to entry (2 - 1) * 3 + (3 - 1) = 5. Entries past the
            // grid's cells keep their values.
            size_t index = static_cast<size_t>(r - g.FixedRows) * 3 + static_cast<size_t>(c - g.FixedCols);
            if (index >= map.size()) map.resize(index + 1, 0);
            map[index] = g.Cell(c, r).empty() ? 0 : 1;
        }
}

bool GridIsQuality(const GridSnapshot& g) {
    // A grid with all cells empty gives false, and the first non-empty cell with any other text
    // ends the scan with false.
    bool passed = false;
    for (int r = g.FixedRows; r < g.RowCount; ++r)
        for (int c = g.FixedCols; c < g.ColCount; ++c) {
            const std::string& t = g.Cell(c, r);
            if (t.empty()) continue;
            if (t != "Соответствует") return false;
            passed = true;
        }
    return passed;
}
