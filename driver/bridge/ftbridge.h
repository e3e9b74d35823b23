#pragma once
// The USB bridge of a calibrator: the ten operations the driver makes on the bridge library,
// each returning the library's status number (0 = OK). Handles are 32-bit ids, 0 = none.
// Backends: libftdi1 for real calibrators, the simulated calibrator for tests and demos.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bridge {

// Status numbers of the bridge library. They reach callers in the high word of SG_E_FTDI result
// words, and the wizard treats status 15 from an identification read as success, so every
// backend keeps exactly this numbering.
enum FtStatus : uint32_t {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

constexpr uint32_t FT_PURGE_RX = 1;
constexpr uint32_t FT_PURGE_TX = 2;

constexpr uint16_t kVendorId = 0x0403;
constexpr uint16_t kProductId = 0x6001;

// Field sizes of the identification strings, terminating NUL included.
constexpr size_t kManufacturerSize = 32;
constexpr size_t kManufacturerIdSize = 16;
constexpr size_t kDescriptionSize = 64;
constexpr size_t kSerialNumberSize = 16;

// The bridge's identification data (its EEPROM). Strings are 8-bit texts passed through as
// they are; a read gives them at most (field size - 1) bytes long.
struct ProgramData {
    uint32_t Signature1 = 0;
    uint32_t Signature2 = 0xFFFFFFFF;
    uint32_t Version = 0;
    uint16_t VendorId = 0;
    uint16_t ProductId = 0;
    std::string Manufacturer;
    std::string ManufacturerId;
    std::string Description;
    std::string SerialNumber;
    uint16_t MaxPower = 0;
    uint16_t PnP = 0;
    uint16_t SelfPowered = 0;
    uint16_t RemoteWakeup = 0;
    uint8_t Rev4 = 0;
    uint8_t IsoIn = 0;
    uint8_t IsoOut = 0;
    uint8_t PullDownEnable = 0;
    uint8_t SerNumEnable = 0;
    uint8_t USBVersionEnable = 0;
    uint16_t USBVersion = 0;
};

// The record a calibrator's identification is programmed with: the manufacturer as read before,
// the caller's description and serial number, every other field as the calibrator needs it.
ProgramData CalibratorProgramData(const std::string& manufacturer, const std::string& description,
                                  const std::string& serialNumber);

class IFtBridge {
public:
    virtual ~IFtBridge() = default;
    // Number of attached bridges.
    virtual FtStatus ListDevices(uint32_t* count) = 0;
    virtual FtStatus Open(uint32_t index, uint32_t* handle) = 0;
    // The handle is invalid afterwards, whatever the status.
    virtual FtStatus Close(uint32_t handle) = 0;
    virtual FtStatus SetTimeouts(uint32_t handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) = 0;
    virtual FtStatus Purge(uint32_t handle, uint32_t mask) = 0;
    virtual FtStatus Write(uint32_t handle, const void* data, uint32_t count, uint32_t* written) = 0;
    // Waits until count bytes arrived or the read time-out passed; FT_OK with fewer bytes then.
    virtual FtStatus Read(uint32_t handle, void* data, uint32_t count, uint32_t* received) = 0;
    // The presence probe: FT_OK while the bridge is attached.
    virtual FtStatus ResetDevice(uint32_t handle) = 0;
    // Reads the identification. FT_EEPROM_NOT_PROGRAMMED for a bridge that was never programmed.
    virtual FtStatus EeRead(uint32_t handle, ProgramData* data) = 0;
    virtual FtStatus EeProgram(uint32_t handle, const ProgramData& data) = 0;
    // Called (on any thread, with no lock of the backend held) when a bridge arrives or goes, for
    // backends that know it themselves; an empty function removes it. Others ignore it (real
    // bridges are watched through libusb).
    virtual void SetDeviceChangeListener(std::function<void()> listener) { (void)listener; }
};

// The installed backend. On first use: the simulated calibrator when the environment variable
// SGXDRV_SIMULATOR is set and not empty (see sim/calibrator/simconfig.h for its value), else
// the libftdi1 backend. Never null.
std::shared_ptr<IFtBridge> GetBridge();
// Installs a backend (tests); nullptr makes the next GetBridge choose again from the
// environment. Returns the previous one (null if none was chosen yet).
std::shared_ptr<IFtBridge> InstallBridge(std::shared_ptr<IFtBridge> backend);

// Installs a backend for the length of a scope.
class ScopedBridge {
public:
    explicit ScopedBridge(std::shared_ptr<IFtBridge> b) : prev_(InstallBridge(std::move(b))) {}
    ~ScopedBridge() { InstallBridge(prev_); }
    ScopedBridge(const ScopedBridge&) = delete;
    ScopedBridge& operator=(const ScopedBridge&) = delete;

private:
    std::shared_ptr<IFtBridge> prev_;
};

// The libftdi1 backend for real calibrators.
std::shared_ptr<IFtBridge> CreateLibFtdiBridge();

}  // namespace bridge
