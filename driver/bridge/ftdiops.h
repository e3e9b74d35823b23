#pragma once
// The thin lower layer of the libftdi1 backend: each operation is one libftdi1 (or libusb) call,
// or a few that always go together, with libftdi1's own return codes. The backend's logic (the
// handle table, the blocking read, blank detection, status mapping) sits above it in
// LibFtdiBridge, so it can be tested over a scripted lower layer without hardware.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/bridge/ftbridge.h"

namespace bridge {

class FtdiOps {
public:
    virtual ~FtdiOps() = default;
    // The attached bridges with the calibrator's VID:PID in their physical order (bus number,
    // then port path), which arrivals and removals of others do not change; each referenced
    // until Release; < 0 on failure.
    virtual int Enumerate(std::vector<void*>* devices) = 0;
    virtual void Release(const std::vector<void*>& devices) = 0;
    // True when the device's serial-port driver is bound and its tty is open in some process:
    // such a device (the recorder may sit on the same kind of chip) is neither counted nor opened.
    virtual bool InUseAsSerialPort(void* device) = 0;
    // A new context, nullptr when out of memory. The context restores the serial-port driver of
    // the device it opened when it is closed.
    virtual void* NewContext() = 0;
    virtual void FreeContext(void* ctx) = 0;
    virtual int OpenDevice(void* ctx, void* device) = 0;  // ftdi_usb_open_dev
    virtual int CloseDevice(void* ctx) = 0;               // ftdi_usb_close
    virtual void SetTimeouts(void* ctx, int readMs, int writeMs) = 0;
    virtual int SetLatencyTimer(void* ctx, unsigned char ms) = 0;
    virtual int PurgeRx(void* ctx) = 0;                   // ftdi_tciflush
    virtual int WriteData(void* ctx, const uint8_t* data, int size) = 0;
    virtual int ReadData(void* ctx, uint8_t* data, int size) = 0;  // returns at once
    virtual int Reset(void* ctx) = 0;                     // ftdi_usb_reset
    // ftdi_read_eeprom, then the raw image.
    virtual int ReadEepromImage(void* ctx, std::vector<uint8_t>* image) = 0;
    virtual int DecodeEeprom(void* ctx) = 0;
    // Lays out a new image from the record (defaults, fields, build); < 0 when it cannot.
    virtual int BuildEeprom(void* ctx, const ProgramData& data) = 0;
    virtual int WriteEeprom(void* ctx) = 0;
};

// The lower layer over the real libftdi1 and libusb.
std::unique_ptr<FtdiOps> CreateLibFtdiOps();

// The backend over a lower layer.
std::shared_ptr<IFtBridge> CreateLibFtdiBridge(std::unique_ptr<FtdiOps> ops);

// The manufacturer, description and serial-number strings of a raw bridge EEPROM image, each
// bounded by the image; an absent string is empty.
void ParseEepromStrings(const std::vector<uint8_t>& image, std::string* manufacturer,
                        std::string* description, std::string* serial);

// Latency timer the backend sets after opening and restores after programming the EEPROM.
constexpr unsigned char kLatencyTimerMs = 16;

}  // namespace bridge
