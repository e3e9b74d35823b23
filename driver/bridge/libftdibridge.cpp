// The libftdi1 backend's logic over its lower layer (ftdiops.h).
#include <algorithm>
#include <map>
#include <mutex>

#include "driver/bridge/ftdiops.h"
#include "platform/clock.h"

namespace bridge {
namespace {

struct Entry {
    std::mutex m;  // held for every call on the handle: a libftdi1 context is not thread-safe
    void* ctx = nullptr;
    // Starts at 0, so a Read before SetTimeouts sets its deadline to the current tick and makes a
    // single pass of its loop.
    uint32_t readTimeoutMs = 0;
    uint32_t writeTimeoutMs = 0;
};

FtStatus MapOpenError(int r) {
    switch (r) {
    case -4:  // libusb_open failed (permissions)
    case -5:  // interface cannot be claimed
    case -8:
        return FT_DEVICE_NOT_OPENED;
    default:
        return FT_IO_ERROR;
    }
}

// Keeps one entry per open handle, keyed by a nonzero id, and works every call through the lower
// layer; a backend needs no lock held by its callers, since the table has its own lock and each
// entry has another.
class LibFtdiBridge : public IFtBridge {
public:
    explicit LibFtdiBridge(std::unique_ptr<FtdiOps> ops) : ops_(std::move(ops)) {}
    // Contexts still open when the backend goes are closed and freed here; each entry's lock is
    // taken first, so a call still running on that handle finishes before its context is freed.
    ~LibFtdiBridge() override {
        for (auto& [id, e] : table_) {
            std::lock_guard<std::mutex> g(e->m);
            ops_->CloseDevice(e->ctx);
            ops_->FreeContext(e->ctx);
        }
    }

    FtStatus ListDevices(uint32_t* count) override {
        std::vector<void*> usable;
        std::vector<void*> all;
        // Devices held as a serial port are left out, so the count, and the indexes Open takes,
        // cover only the usable bridges.
        FtStatus s = Usable(&all, &usable);
        if (s == FT_OK) *count = static_cast<uint32_t>(usable.size());
        // Released even on failure: Enumerate may have referenced some devices before failing.
        ops_->Release(all);
        return s;
    }

    FtStatus Open(uint32_t index, uint32_t* handle) override {
        std::vector<void*> usable;
        std::vector<void*> all;
        FtStatus s = Usable(&all, &usable);
        // An index past the usable list fails before any context is made, so nothing needs
        // freeing.
        if (s == FT_OK && index >= usable.size()) s = FT_DEVICE_NOT_FOUND;
        void* ctx = nullptr;
        if (s == FT_OK) {
            ctx = ops_->NewContext();
            if (!ctx) s = FT_INSUFFICIENT_RESOURCES;
        }
        if (s == FT_OK) {
            int r = ops_->OpenDevice(ctx, usable[index]);
            if (r < 0) {
                ops_->FreeContext(ctx);
                s = MapOpenError(r);
            }
        }
        // The listed devices are released whether or not the open succeeded.
        ops_->Release(all);
        if (s != FT_OK) return s;
        // Replies come in the chip's latency period; keep it short.
        ops_->SetLatencyTimer(ctx, kLatencyTimerMs);
        auto e = std::make_shared<Entry>();
        e->ctx = ctx;
        std::lock_guard<std::mutex> g(tableLock_);
        uint32_t id = ++lastId_;
        // Ids count up from 1; when the counter wraps, 0 is skipped because 0 means no handle.
        if (id == 0) id = ++lastId_;
        table_[id] = e;
        *handle = id;
        return FT_OK;
    }

    FtStatus Close(uint32_t handle) override {
        std::shared_ptr<Entry> e;
        {
            std::lock_guard<std::mutex> g(tableLock_);
            auto it = table_.find(handle);
            // An unknown or already closed handle gives FT_INVALID_HANDLE without touching the
            // lower layer.
            if (it == table_.end()) return FT_INVALID_HANDLE;
            e = it->second;
            // Leaving the table first stops new calls finding the handle; taking the entry lock
            // after that waits for a call already inside.
            table_.erase(it);
        }
        std::lock_guard<std::mutex> g(e->m);
        int r = ops_->CloseDevice(e->ctx);
        ops_->FreeContext(e->ctx);  // in every case: the handle is gone either way
        // A call that copied the entry before it left the table sees this null and returns
        // FT_INVALID_HANDLE.
        e->ctx = nullptr;
        return r < 0 ? FT_IO_ERROR : FT_OK;
    }

    FtStatus SetTimeouts(uint32_t handle, uint32_t readMs, uint32_t writeMs) override {
        return WithEntry(handle, [&](Entry& e) {
            e.readTimeoutMs = readMs;
            e.writeTimeoutMs = writeMs;
            // The lower layer takes int, so larger values are cut to the int maximum;
            // readTimeoutMs is also kept for Read's deadline.
            ops_->SetTimeouts(e.ctx, static_cast<int>(std::min<uint32_t>(readMs, 0x7FFFFFFF)),
                              static_cast<int>(std::min<uint32_t>(writeMs, 0x7FFFFFFF)));
            return FT_OK;
        });
    }

    FtStatus Purge(uint32_t handle, uint32_t mask) override {
        return WithEntry(handle, [&](Entry& e) {
            // Only the receive side is flushed; other mask bits leave the result FT_OK.
            if ((mask & FT_PURGE_RX) && ops_->PurgeRx(e.ctx) < 0) return FT_IO_ERROR;
            return FT_OK;
        });
    }

    FtStatus Write(uint32_t handle, const void* data, uint32_t count, uint32_t* written) override {
        return WithEntry(handle, [&](Entry& e) {
            *written = 0;
            if (count == 0) return FT_OK;
            // The lower layer takes an int count, so larger counts are refused before any byte is
            // sent.
            if (count > 0x7FFFFFFF) return FT_INVALID_PARAMETER;
            int r = ops_->WriteData(e.ctx, static_cast<const uint8_t*>(data), static_cast<int>(count));
            if (r < 0) return FT_IO_ERROR;
            *written = static_cast<uint32_t>(r);
            return FT_OK;
        });
    }

    // libftdi1 returns at once with what the chip holds; the bridge's read waits for the whole
    // count or the read time-out, so this loops until one or the other.
    FtStatus Read(uint32_t handle, void* data, uint32_t count, uint32_t* received) override {
        return WithEntry(handle, [&](Entry& e) {
            auto* p = static_cast<uint8_t*>(data);
            uint32_t got = 0;
            *received = 0;
            if (count > 0x7FFFFFFF) return FT_INVALID_PARAMETER;
            // Example: 10 bytes asked, 100 ms time-out, 4 arrive and then nothing: the loop sleeps
            // 1 ms per empty read until the tick passes the deadline, then returns FT_OK with
            // received 4.
            const uint64_t deadline = platform::TickCount() + e.readTimeoutMs;
            while (got < count) {
                int r = ops_->ReadData(e.ctx, p + got, static_cast<int>(count - got));
                // On an error the bytes already read are still reported through received.
                if (r < 0) {
                    *received = got;
                    return FT_IO_ERROR;
                }
                // Clamping keeps got from passing count even if the lower layer reports more than
                // it was asked for.
                got += static_cast<uint32_t>(std::min<int>(r, static_cast<int>(count - got)));
                if (got >= count || platform::TickCount() >= deadline) break;
                if (r == 0) platform::Sleep(1);
            }
            *received = got;
            return FT_OK;
        });
    }

    FtStatus ResetDevice(uint32_t handle) override {
        return WithEntry(handle, [&](Entry& e) { return ops_->Reset(e.ctx) < 0 ? FT_IO_ERROR : FT_OK; });
    }

    FtStatus EeRead(uint32_t handle, ProgramData* data) override {
        return WithEntry(handle, [&](Entry& e) {
            std::vector<uint8_t> image;
            if (ops_->ReadEepromImage(e.ctx, &image) < 0) return FT_EEPROM_READ_FAILED;
            // A blank image must not reach the decoder, which reads past its buffer then.
            bool blank = std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; });
            if (blank) return FT_EEPROM_NOT_PROGRAMMED;
            // A decoder failure is reported like a blank EEPROM, as never programmed.
            if (ops_->DecodeEeprom(e.ctx) < 0) return FT_EEPROM_NOT_PROGRAMMED;
            std::string m, d, s;
            ParseEepromStrings(image, &m, &d, &s);
            // Only the three strings of *data are written; its other fields keep what the caller
            // put there. Each is cut to its field size minus the NUL, so a serial number keeps at
            // most 15 bytes.
            data->Manufacturer = m.substr(0, kManufacturerSize - 1);
            data->Description = d.substr(0, kDescriptionSize - 1);
            data->SerialNumber = s.substr(0, kSerialNumberSize - 1);
            return FT_OK;
        });
    }

    FtStatus EeProgram(uint32_t handle, const ProgramData& data) override {
        return WithEntry(handle, [&](Entry& e) {
            FtStatus s = FT_OK;
            // The status is the first step that failed; the write is not tried when the build
            // fails.
            if (ops_->BuildEeprom(e.ctx, data) < 0)
                s = FT_INVALID_PARAMETER;
            else if (ops_->WriteEeprom(e.ctx) < 0)
                s = FT_EEPROM_WRITE_FAILED;
            // Writing resets the chip, which leaves a long latency timer behind.
            ops_->SetLatencyTimer(e.ctx, kLatencyTimerMs);
            return s;
        });
    }

private:
    FtStatus Usable(std::vector<void*>* all, std::vector<void*>* usable) {
        if (ops_->Enumerate(all) < 0) return FT_IO_ERROR;
        for (void* d : *all)
            if (!ops_->InUseAsSerialPort(d)) usable->push_back(d);
        return FT_OK;
    }

    template <class F>
    FtStatus WithEntry(uint32_t handle, F&& f) {
        std::shared_ptr<Entry> e;
        {
            // The table lock is let go before the entry lock is taken, so a slow call on one
            // handle blocks neither the table nor other handles.
            std::lock_guard<std::mutex> g(tableLock_);
            auto it = table_.find(handle);
            if (it == table_.end()) return FT_INVALID_HANDLE;
            e = it->second;
        }
        std::lock_guard<std::mutex> g(e->m);
        // Checked under the entry lock, so the context cannot be freed while f runs.
        if (!e->ctx) return FT_INVALID_HANDLE;  // closed meanwhile
        return f(*e);
    }

    std::unique_ptr<FtdiOps> ops_;
    std::mutex tableLock_;
    std::map<uint32_t, std::shared_ptr<Entry>> table_;
    uint32_t lastId_ = 0;
};

}  // namespace

std::shared_ptr<IFtBridge> CreateLibFtdiBridge(std::unique_ptr<FtdiOps> ops) {
    return std::make_shared<LibFtdiBridge>(std::move(ops));
}

std::shared_ptr<IFtBridge> CreateLibFtdiBridge() { return CreateLibFtdiBridge(CreateLibFtdiOps()); }

void ParseEepromStrings(const std::vector<uint8_t>& image, std::string* manufacturer,
                        std::string* description, std::string* serial) {
    // Words 7..9 of the image give each string descriptor's address (with bit 7 set) and byte
    // length; a descriptor is its length, the type 3 and UTF-16 units, of which the low bytes
    // are the 8-bit text.
    auto one = [&](size_t at, std::string* out) {
        out->clear();
        // The lower bound keeps reads of the address and length bytes at offsets 0x0E to 0x13
        // within the image.
        if (image.size() < 0x14 || image.size() > 0x10000) return;
        size_t mask = 1;
        while (mask < image.size()) mask <<= 1;
        // The mask is the image size rounded up to a power of two, less one; with 128 bytes it is
        // 127, which clears bit 7. Example: address byte 0x9A gives start 0x1A; a length of 0x10
        // then yields the low bytes at 0x1C, 0x1E and so on to 0x28, which is seven characters.
        size_t start = image[at] & (mask - 1);
        size_t len = image[at + 1];
        if (len < 2) return;
        // Stops at the descriptor's end or the image's end, whichever comes first, so a bad length
        // cannot read past the buffer.
        for (size_t k = start + 2; k + 1 < start + len && k < image.size(); k += 2) out->push_back(static_cast<char>(image[k]));
    };
    one(0x0E, manufacturer);
    one(0x10, description);
    one(0x12, serial);
}

ProgramData CalibratorProgramData(const std::string& manufacturer, const std::string& description,
                                  const std::string& serialNumber) {
    ProgramData d;
    d.Signature1 = 0;
    d.Signature2 = 0xFFFFFFFF;
    d.Version = 0;
    d.VendorId = kVendorId;
    d.ProductId = kProductId;
    d.Manufacturer = manufacturer;
    d.ManufacturerId = "FT";
    d.Description = description;
    d.SerialNumber = serialNumber;
    // Fields not set here keep the ProgramData defaults; PnP stays 0, which the lower layer's
    // BuildEeprom turns into IS_NOT_PNP set to 1.
    d.MaxPower = 10;
    d.SelfPowered = 1;
    d.Rev4 = 1;
    d.SerNumEnable = 1;
    d.USBVersionEnable = 1;
    d.USBVersion = 0x0200;
    return d;
}

}  // namespace bridge
