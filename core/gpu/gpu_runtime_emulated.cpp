/*
 * Emulates the GPU runtime on the CPU. An EmulatedMachine, read from KORVOHDR_EMULATED_DEVICES or
 * defaulting to one device, fixes what the queries answer. Allocations are aligned host memory
 * recorded in maps under one mutex, so every copy, memset, texture and launch can be checked to
 * lie inside a live allocation before it runs. Launches then run the shared hdrkernels bodies over
 * the grid on host threads. failNth arms a failure for the k-th call of an operation class, and
 * the count getters expose call totals and live allocations.
 */
#include "core/gpu/gpu_emulated.h"

#include "core/common/hdr_weight.h"
#include "core/common/parallel_rows.h"
#include "core/gpu/hdr_kernels.h"

#include <QtCore/QStringList>

#include <cstdlib>
#include <cstring>

namespace {

// The device's pitch alignment: every pitched row starts on a 512-byte boundary.
constexpr std::size_t kPitchAlignment = 512;

// The 8-bit merge kernel reads this much of its weight table.
constexpr std::size_t kWeightTableBytes = sizeof(float) * kHdrWeightTableSize;

// Fresh device memory is not zero on a real GPU either; a fixed pattern makes a
// read of memory that nobody wrote show up in the results.
constexpr unsigned char kUninitialisedByte = 0xCD;

struct EmuUchar4
{
    unsigned char x, y, z, w;
};
struct EmuUshort4
{
    unsigned short x, y, z, w;
};
// No padding is allowed, so a pixel is exactly 4 or 8 bytes and matches the width*4 and width*8
// row sizes that the launches check.
static_assert(sizeof(EmuUchar4) == 4 && sizeof(EmuUshort4) == 8, "packed pixel types");

// Blocks run on several host threads at once, as on the device, so the add is atomic.
struct EmuAtomic
{
    static void add(unsigned long long* target, unsigned long long value)
    {
        // Relaxed order is enough here: each add must be atomic, but only the final total is used.
        __atomic_fetch_add(target, value, __ATOMIC_RELAXED);
    }
};

// Calls body(x, y) for every thread of the grid, blocks in any order.
template <typename Body>
void runGrid(GpuDim3 grid, GpuDim3 block, const Body& body)
{
    // Work is split by block rows: there are grid.y*grid.z rows, each covering every block along x
    // and every thread of those blocks. by is the row mod grid.y, and the body gets only x and y.
    // With grid (4,2,1) and block (16,16,1) there are 2 rows, x runs 0..63 and y runs 0..31.
    const int blockRows = int(grid.y * grid.z);
    korvohdr::parallelForRows(blockRows, [&](int begin, int end) {
        for (int row = begin; row < end; ++row) {
            const unsigned by = unsigned(row) % grid.y;
            for (unsigned bx = 0; bx < grid.x; ++bx)
                for (unsigned tz = 0; tz < block.z; ++tz)
                    for (unsigned ty = 0; ty < block.y; ++ty)
                        for (unsigned tx = 0; tx < block.x; ++tx)
                            body(bx * block.x + tx, by * block.y + ty);
        }
    }, 1);
}

std::size_t roundUpToPitch(std::size_t widthBytes)
{
    // This rounds up to the next multiple of 512: 1000 becomes 1024, 512 stays 512 and 0 stays 0.
    return (widthBytes + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
}

bool parseDevice(const QString& entry, GpuDeviceProperties& device)
{
    const QStringList sizeAndCapability = entry.trimmed().split(QLatin1Char(':'));
    if (sizeAndCapability.size() != 2)
        return false;
    const QStringList majorMinor = sizeAndCapability[1].split(QLatin1Char('.'));
    if (majorMinor.size() != 2)
        return false;
    bool okSize = false, okMajor = false, okMinor = false;
    const qulonglong mib = sizeAndCapability[0].toULongLong(&okSize);
    device.major = majorMinor[0].toInt(&okMajor);
    device.minor = majorMinor[1].toInt(&okMinor);
    // The size is capped at 2^40 MiB so that mib*1024*1024 (at most 2^60) fits in 64 bits. major
    // and minor are written before this test, so a rejected entry can leave them set; callers drop
    // the record then.
    if (!okSize || !okMajor || !okMinor || mib > (qulonglong(1) << 40))
        return false;
    // For example, 4096 MiB gives 4294967296 bytes.
    device.totalGlobalMem = std::uint64_t(mib) * 1024u * 1024u;
    device.name = QStringLiteral("KorvoHDR emulated device");
    return true;
}

} // namespace

EmulatedMachine EmulatedMachine::fromDescription(const QString& description, bool isSet)
{
    EmulatedMachine machine;
    // When the variable is unset there is one default device of 4096 MiB with capability 7.5, so a
    // plain run has a usable device.
    if (!isSet) {
        GpuDeviceProperties device;
        parseDevice(QStringLiteral("4096:7.5"), device);
        machine.devices.append(device);
        return machine;
    }
    const QString text = description.trimmed();
    // "none" is a machine without the driver, "-" a driver whose device count query fails, and an
    // empty value a driver with no devices.
    if (text == QLatin1String("none")) {
        machine.driverPresent = false;
        return machine;
    }
    if (text == QLatin1String("-")) {
        machine.deviceCountFails = true;
        return machine;
    }
    if (text.isEmpty())
        return machine;
    QStringList invalid;
    // Otherwise the value is a comma list of MiB:major.minor entries, such as 2048:6.1,8192:8.6.
    // Entries that parse become devices in order; the rest are kept, joined by commas, in
    // invalidEntries.
    for (const QString& entry : text.split(QLatin1Char(','))) {
        GpuDeviceProperties device;
        if (parseDevice(entry, device))
            machine.devices.append(device);
        else
            invalid.append(entry);
    }
    machine.invalidEntries = invalid.join(QLatin1Char(','));
    return machine;
}

EmulatedMachine EmulatedMachine::fromEnvironment()
{
    // Whether the variable is set is read separately, so an empty value (no devices) is told apart
    // from an unset one (the default device).
    const bool isSet = qEnvironmentVariableIsSet("KORVOHDR_EMULATED_DEVICES");
    return fromDescription(qEnvironmentVariable("KORVOHDR_EMULATED_DEVICES"), isSet);
}

EmulatedGpuRuntime::EmulatedGpuRuntime(const EmulatedMachine& machine)
    : m_machine(machine)
{
}

EmulatedGpuRuntime::~EmulatedGpuRuntime()
{
    // Frees the allocations still recorded; freeDevice and freeHost have already freed and removed
    // the others.
    for (const auto& entry : m_device)
        std::free(const_cast<unsigned char*>(entry.first));
    for (const auto& entry : m_host)
        std::free(const_cast<unsigned char*>(entry.first));
}

void EmulatedGpuRuntime::failNth(Operation operation, int k)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // k counts from the next call: k = 3 lets two calls pass and fails the third, while 0 or less
    // disarms the fault.
    m_failAt[int(operation)] = k < 0 ? 0 : k;
}

int EmulatedGpuRuntime::callCount(Operation operation) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls[int(operation)];
}

void EmulatedGpuRuntime::resetCounters()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the call counts are cleared; faults armed by failNth stay armed.
    for (int& calls : m_calls)
        calls = 0;
}

int EmulatedGpuRuntime::liveDeviceAllocations() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Zero-byte allocations are never recorded, so they are not counted here.
    return int(m_device.size());
}

int EmulatedGpuRuntime::liveHostAllocations() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_host.size());
}

int EmulatedGpuRuntime::liveTextures() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_textures.size());
}

// The texts of the real runtime for the statuses this one gives.
QString EmulatedGpuRuntime::errorString(GpuStatus status) const
{
    switch (status) {
    case GpuSuccess: return QStringLiteral("no error");
    case GpuErrorInvalidValue: return QStringLiteral("invalid argument");
    case GpuErrorMemoryAllocation: return QStringLiteral("out of memory");
    case GpuErrorInvalidConfiguration: return QStringLiteral("invalid configuration argument");
    case GpuErrorInvalidPitchValue: return QStringLiteral("invalid pitch argument");
    case GpuErrorInsufficientDriver:
        return QStringLiteral("CUDA driver version is insufficient for CUDA runtime version");
    case GpuErrorNoDevice: return QStringLiteral("no CUDA-capable device is detected");
    case GpuErrorInvalidDevice: return QStringLiteral("invalid device ordinal");
    case GpuErrorInvalidResourceHandle: return QStringLiteral("invalid resource handle");
    case GpuErrorIllegalAddress: return QStringLiteral("an illegal memory access was encountered");
    case GpuErrorLaunchOutOfResources: return QStringLiteral("too many resources requested for launch");
    // Any status without a text of its own gets the runtime's generic text.
    default: return QStringLiteral("unrecognized error code");
    }
}

bool EmulatedGpuRuntime::driverPresent()
{
    return m_machine.driverPresent;
}

GpuStatus EmulatedGpuRuntime::getDeviceCount(int* count)
{
    // A missing driver and a failing count both give the insufficient-driver status, with the
    // count set to 0.
    if (!m_machine.driverPresent || m_machine.deviceCountFails) {
        *count = 0;
        return GpuErrorInsufficientDriver;
    }
    *count = int(m_machine.devices.size());
    return GpuSuccess;
}

GpuStatus EmulatedGpuRuntime::getDeviceProperties(GpuDeviceProperties* properties, int device)
{
    if (!m_machine.driverPresent || m_machine.deviceCountFails)
        return GpuErrorInsufficientDriver;
    if (device < 0 || device >= int(m_machine.devices.size()))
        return GpuErrorInvalidDevice;
    *properties = m_machine.devices[device];
    return GpuSuccess;
}

// Everything but the queries runs on device 0, the default device.
GpuStatus EmulatedGpuRuntime::machineStatus() const
{
    // The order of tests is driver problems first, then an empty machine, then a device 0
    // reporting 9999.9999, which counts as no device.
    if (!m_machine.driverPresent || m_machine.deviceCountFails)
        return GpuErrorInsufficientDriver;
    if (m_machine.devices.isEmpty())
        return GpuErrorNoDevice;
    const GpuDeviceProperties& device = m_machine.devices.first();
    if (device.major == 9999 && device.minor == 9999)
        return GpuErrorNoDevice;
    return GpuSuccess;
}

// Called with the lock held.
bool EmulatedGpuRuntime::injectFault(Operation operation)
{
    const int i = int(operation);
    ++m_calls[i];
    // Every call is counted, whether it faults or not. The armed value only counts down while it
    // is positive, so the fault fires once, when it reaches 0, and not again until failNth re-arms
    // it.
    if (m_failAt[i] > 0 && --m_failAt[i] == 0)
        return true;
    return false;
}

// Called with the lock held.
GpuStatus EmulatedGpuRuntime::allocate(std::map<const unsigned char*, Allocation>& table,
                                       void** ptr, std::size_t bytes, bool onDevice)
{
    *ptr = nullptr;
    // The fault test comes before the size test, so an injected failure also hits zero-byte
    // requests.
    if (injectFault(Operation::Allocation))
        return GpuErrorMemoryAllocation;
    // A zero-byte request succeeds with a null pointer and no table entry.
    if (bytes == 0)
        return GpuSuccess;
    // The budget is device 0's totalGlobalMem minus the bytes already live, and host memory has no
    // budget. The subtraction cannot wrap, since every device allocation was checked against the
    // room that was left.
    if (onDevice && bytes > m_machine.devices.first().totalGlobalMem - m_deviceBytes)
        return GpuErrorMemoryAllocation;
    // aligned_alloc needs a size that is a multiple of the alignment, hence the rounding: 1000
    // bytes become 1024.
    const std::size_t rounded = roundUpToPitch(bytes);
    void* memory = std::aligned_alloc(kPitchAlignment, rounded);
    if (memory == nullptr)
        return GpuErrorMemoryAllocation;
    // The whole rounded block is filled, but the table records only the requested size, so range
    // checks stop at the requested end.
    std::memset(memory, kUninitialisedByte, rounded);
    table.emplace(static_cast<const unsigned char*>(memory), Allocation{bytes});
    if (onDevice)
        m_deviceBytes += bytes;
    *ptr = memory;
    return GpuSuccess;
}

GpuStatus EmulatedGpuRuntime::mallocPitch(void** devicePtr, std::size_t* pitch,
                                          std::size_t widthBytes, std::size_t height)
{
    std::lock_guard<std::mutex> guard(m_lock);
    *devicePtr = nullptr;
    if (const GpuStatus status = machineStatus())
        return status;
    // For example, widthBytes 1000 and height 10 give pitch 1024 and an allocation of 10240 bytes.
    const std::size_t rowPitch = roundUpToPitch(widthBytes);
    // A rowPitch*height that would overflow size_t is refused instead of wrapping to a small
    // allocation.
    if (height != 0 && rowPitch > std::size_t(-1) / height)
        return GpuErrorMemoryAllocation;
    const GpuStatus status = allocate(m_device, devicePtr, rowPitch * height, true);
    // The pitch is written only on success.
    if (status == GpuSuccess)
        *pitch = rowPitch;
    return status;
}

GpuStatus EmulatedGpuRuntime::mallocDevice(void** devicePtr, std::size_t bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    *devicePtr = nullptr;
    if (const GpuStatus status = machineStatus())
        return status;
    return allocate(m_device, devicePtr, bytes, true);
}

GpuStatus EmulatedGpuRuntime::freeDevice(void* devicePtr)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (devicePtr == nullptr)
        return GpuSuccess;
    const auto found = m_device.find(static_cast<const unsigned char*>(devicePtr));
    // Only the exact start of a live allocation is found; an unknown or interior pointer fails.
    if (found == m_device.end())
        return GpuErrorInvalidValue;
    // The requested size goes back to the device budget.
    m_deviceBytes -= found->second.bytes;
    m_device.erase(found);
    std::free(devicePtr);
    return GpuSuccess;
}

GpuStatus EmulatedGpuRuntime::mallocHost(void** hostPtr, std::size_t bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    *hostPtr = nullptr;
    if (const GpuStatus status = machineStatus())
        return status;
    return allocate(m_host, hostPtr, bytes, false);
}

GpuStatus EmulatedGpuRuntime::freeHost(void* hostPtr)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (hostPtr == nullptr)
        return GpuSuccess;
    const auto found = m_host.find(static_cast<const unsigned char*>(hostPtr));
    if (found == m_host.end())
        return GpuErrorInvalidValue;
    m_host.erase(found);
    std::free(hostPtr);
    return GpuSuccess;
}

// Called with the lock held: whether `height` rows of `widthBytes`, `pitch`
// apart, lie inside one live device allocation.
bool EmulatedGpuRuntime::deviceRangeValid(const void* ptr, std::size_t pitch,
                                          std::size_t widthBytes, std::size_t height) const
{
    // Zero rows or zero width touch nothing, so any pointer passes, null included.
    if (height == 0 || widthBytes == 0)
        return true;
    const unsigned char* p = static_cast<const unsigned char*>(ptr);
    // upper_bound finds the first allocation that starts after p, so the one before it is the only
    // one that can contain p.
    auto found = m_device.upper_bound(p);
    if (found == m_device.begin())
        return false;
    --found;
    const std::size_t offset = std::size_t(p - found->first);
    if (offset >= found->second.bytes)
        return false;
    // The last row ends at (height-1)*pitch+widthBytes. Pitch 1024, width 1000 and height 10 give
    // 10216, which fits in a 10240-byte allocation; an 11th row would not fit.
    const std::size_t extent = (height - 1) * pitch + widthBytes;
    return extent <= found->second.bytes - offset;
}

GpuStatus EmulatedGpuRuntime::memcpy2D(void* dst, std::size_t dstPitch, const void* src,
                                       std::size_t srcPitch, std::size_t widthBytes,
                                       std::size_t height, GpuCopyKind kind)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (const GpuStatus status = machineStatus())
            return status;
        if (injectFault(Operation::Copy))
            return GpuErrorIllegalAddress;
        if (dstPitch < widthBytes || srcPitch < widthBytes)
            return GpuErrorInvalidPitchValue;
        const bool toDevice = kind == GpuCopyKind::HostToDevice;
        // Only the device side is range-checked; the host pointer is not checked.
        if (!deviceRangeValid(toDevice ? dst : src, toDevice ? dstPitch : srcPitch, widthBytes,
                              height))
            return GpuErrorInvalidValue;
    }
    // The copy runs after the lock is released, so other calls are not held up while it runs.
    for (std::size_t row = 0; row < height; ++row)
        std::memcpy(static_cast<unsigned char*>(dst) + row * dstPitch,
                    static_cast<const unsigned char*>(src) + row * srcPitch, widthBytes);
    return GpuSuccess;
}

GpuStatus EmulatedGpuRuntime::memcpy1D(void* dst, const void* src, std::size_t bytes,
                                       GpuCopyKind kind)
{
    // This is one row whose pitch equals its width, so the 2D checks apply unchanged; a 0-byte
    // copy passes the pitch test.
    return memcpy2D(dst, bytes, src, bytes, bytes, 1, kind);
}

GpuStatus EmulatedGpuRuntime::memset2D(void* devicePtr, std::size_t pitch, int value,
                                       std::size_t widthBytes, std::size_t height)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (const GpuStatus status = machineStatus())
            return status;
        // memset2D shares the Copy fault counter with memcpy2D and memcpy1D.
        if (injectFault(Operation::Copy))
            return GpuErrorIllegalAddress;
        if (pitch < widthBytes)
            return GpuErrorInvalidPitchValue;
        if (!deviceRangeValid(devicePtr, pitch, widthBytes, height))
            return GpuErrorInvalidValue;
    }
    for (std::size_t row = 0; row < height; ++row)
        std::memset(static_cast<unsigned char*>(devicePtr) + row * pitch, value, widthBytes);
    return GpuSuccess;
}

GpuStatus EmulatedGpuRuntime::createTexture8(GpuTexture* texture, const void* devicePtr,
                                             int width, int height, std::size_t pitch)
{
    std::lock_guard<std::mutex> guard(m_lock);
    *texture = 0;
    if (const GpuStatus status = machineStatus())
        return status;
    if (injectFault(Operation::TextureCreation))
        return GpuErrorInvalidValue;
    // The pitch must cover the width and be a multiple of 32, and the whole width by height region
    // must lie in one live device allocation. Pitch 1024 for width 1000 passes; pitch 1000 fails
    // the multiple test.
    if (width <= 0 || height <= 0 || pitch < std::size_t(width) || pitch % 32 != 0
        || !deviceRangeValid(devicePtr, pitch, std::size_t(width), std::size_t(height)))
        return GpuErrorInvalidValue;
    const GpuTexture handle = m_nextTexture++;
    // The record keeps only the base, the size and the pitch. It does not keep the buffer alive,
    // so launches check the range again.
    m_textures.emplace(handle, EmulatedTexture{static_cast<const unsigned char*>(devicePtr),
                                               width, height, pitch});
    *texture = handle;
    return GpuSuccess;
}

GpuStatus EmulatedGpuRuntime::destroyTexture(GpuTexture texture)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (texture == 0)
        return GpuSuccess;
    // A handle that is unknown or already destroyed fails; 0 is always accepted.
    if (m_textures.erase(texture) == 0)
        return GpuErrorInvalidResourceHandle;
    return GpuSuccess;
}

// Called with the lock held: the device's limits on the launch shape.
GpuStatus EmulatedGpuRuntime::checkLaunch(GpuDim3 grid, GpuDim3 block)
{
    if (const GpuStatus status = machineStatus())
        return status;
    // The launch fault is drawn after the machine check and before the shape check, so it counts
    // only launches on a working machine.
    if (injectFault(Operation::Launch))
        return GpuErrorLaunchOutOfResources;
    const bool empty = grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0
                       || block.y == 0 || block.z == 0;
    // Block 32x32x1 has 1024 threads and passes; 32x33x1 has 1056 and fails. A zero in any
    // dimension also fails.
    if (empty || block.x > 1024 || block.y > 1024 || block.z > 64
        || std::size_t(block.x) * block.y * block.z > 1024 || grid.x > 0x7FFFFFFFu
        || grid.y > 65535 || grid.z > 65535)
        return GpuErrorInvalidConfiguration;
    return GpuSuccess;
}

GpuStatus EmulatedGpuRuntime::launchSimpleHDRKerneluchar(GpuDim3 grid, GpuDim3 block,
                                                         void* dResult, void* dSrc,
                                                         const void* weights, int width,
                                                         int height, int pitch, int picNum)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (const GpuStatus status = checkLaunch(grid, block))
            return status;
        // Each pixel has four 8-bit channels, so a row is width*4 bytes.
        const std::size_t rowBytes = std::size_t(width) * 4u;
        // dSrc holds picNum images one after another at the same pitch, checked as height*picNum
        // rows: width 100, pitch 512, height 10 and picNum 3 need 29*512+400 = 15248 bytes. The
        // weight table is checked as one row of kWeightTableBytes. Any failed check gives the
        // illegal-address status.
        if (width <= 0 || height <= 0 || picNum <= 0 || pitch < 0
            || !deviceRangeValid(dResult, std::size_t(pitch), rowBytes, std::size_t(height))
            || !deviceRangeValid(dSrc, std::size_t(pitch), rowBytes,
                                 std::size_t(height) * std::size_t(picNum))
            || !deviceRangeValid(weights, 0, kWeightTableBytes, 1))
            return GpuErrorIllegalAddress;
    }
    auto* out = static_cast<EmuUchar4*>(dResult);
    const auto* in = static_cast<const EmuUchar4*>(dSrc);
    const auto* table = static_cast<const float*>(weights);
    // The kernel body runs after the lock is released; the returned status reflects only the
    // checks above.
    runGrid(grid, block, [&](unsigned x, unsigned y) {
        hdrkernels::simpleHDRUchar(x, y, out, in, table, width, height, pitch, picNum);
    });
    return GpuSuccess;
}

GpuStatus EmulatedGpuRuntime::launchSimpleHDRKernelushort(GpuDim3 grid, GpuDim3 block,
                                                          void* dResult, void* dSrc, int width,
                                                          int height, int pitch, int picNum)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (const GpuStatus status = checkLaunch(grid, block))
            return status;
        // Each pixel has four 16-bit channels, so a row is width*8 bytes; this kernel takes no
        // weight table.
        const std::size_t rowBytes = std::size_t(width) * 8u;
        if (width <= 0 || height <= 0 || picNum <= 0 || pitch < 0
            || !deviceRangeValid(dResult, std::size_t(pitch), rowBytes, std::size_t(height))
            || !deviceRangeValid(dSrc, std::size_t(pitch), rowBytes,
                                 std::size_t(height) * std::size_t(picNum)))
            return GpuErrorIllegalAddress;
    }
    auto* out = static_cast<EmuUshort4*>(dResult);
    const auto* in = static_cast<const EmuUshort4*>(dSrc);
    runGrid(grid, block, [&](unsigned x, unsigned y) {
        hdrkernels::simpleHDRUshort(x, y, out, in, width, height, pitch, picNum);
    });
    return GpuSuccess;
}

GpuStatus EmulatedGpuRuntime::launchSetTresholdKernel(GpuDim3 grid, GpuDim3 block,
                                                      const void* img, void* imgTreshold,
                                                      void* imgMask, int treshold, int noise,
                                                      int width, int height, int pitch)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (const GpuStatus status = checkLaunch(grid, block))
            return status;
        const std::size_t w = std::size_t(width), h = std::size_t(height), p = std::size_t(pitch);
        // The input, threshold and mask are three images of one byte per pixel that share one
        // pitch.
        if (width <= 0 || height <= 0 || pitch < 0 || !deviceRangeValid(img, p, w, h)
            || !deviceRangeValid(imgTreshold, p, w, h) || !deviceRangeValid(imgMask, p, w, h))
            return GpuErrorIllegalAddress;
    }
    const auto* in = static_cast<const unsigned char*>(img);
    auto* tresholdOut = static_cast<unsigned char*>(imgTreshold);
    auto* maskOut = static_cast<unsigned char*>(imgMask);
    runGrid(grid, block, [&](unsigned x, unsigned y) {
        hdrkernels::setTreshold(x, y, in, tresholdOut, maskOut, treshold, noise, width, height,
                                pitch);
    });
    return GpuSuccess;
}

GpuStatus EmulatedGpuRuntime::launchScanXORKernel(GpuDim3 grid, GpuDim3 block, void* imgXor,
                                                  const void* trImg1, const void* mskImg1,
                                                  GpuTexture texMask2, GpuTexture texTreshold2,
                                                  int dx, int dy, int width, int height,
                                                  int pitch)
{
    EmulatedTexture mask{};
    EmulatedTexture treshold{};
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (const GpuStatus status = checkLaunch(grid, block))
            return status;
        const auto foundMask = m_textures.find(texMask2);
        const auto foundTreshold = m_textures.find(texTreshold2);
        if (foundMask == m_textures.end() || foundTreshold == m_textures.end())
            return GpuErrorInvalidResourceHandle;
        // The texture records are copied under the lock, so the kernel works from this copy even
        // if a texture is destroyed later.
        mask = foundMask->second;
        treshold = foundTreshold->second;
        const std::size_t w = std::size_t(width), h = std::size_t(height), p = std::size_t(pitch);
        // The ranges under both textures are checked again, since a texture records only a base
        // pointer and its buffer may have been freed since creation.
        if (width <= 0 || height <= 0 || pitch < 0 || !deviceRangeValid(imgXor, p, w, h)
            || !deviceRangeValid(trImg1, p, w, h) || !deviceRangeValid(mskImg1, p, w, h)
            || !deviceRangeValid(mask.base, mask.pitch, std::size_t(mask.width),
                                 std::size_t(mask.height))
            || !deviceRangeValid(treshold.base, treshold.pitch, std::size_t(treshold.width),
                                 std::size_t(treshold.height)))
            return GpuErrorIllegalAddress;
    }
    auto* out = static_cast<unsigned char*>(imgXor);
    const auto* tr1 = static_cast<const unsigned char*>(trImg1);
    const auto* msk1 = static_cast<const unsigned char*>(mskImg1);
    runGrid(grid, block, [&](unsigned x, unsigned y) {
        hdrkernels::scanXOR(x, y, out, tr1, msk1, mask, treshold, dx, dy, width, height, pitch);
    });
    return GpuSuccess;
}

GpuStatus EmulatedGpuRuntime::launchCountDifferencesKernel(GpuDim3 grid, GpuDim3 block,
                                                           const void* imgXor, void* count,
                                                           int width, int height, int pitch)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (const GpuStatus status = checkLaunch(grid, block))
            return status;
        const std::size_t w = std::size_t(width), h = std::size_t(height), p = std::size_t(pitch);
        // count is a single device unsigned long long, checked as one 8-byte row.
        if (width <= 0 || height <= 0 || pitch < 0 || !deviceRangeValid(imgXor, p, w, h)
            || !deviceRangeValid(count, sizeof(unsigned long long), sizeof(unsigned long long), 1))
            return GpuErrorIllegalAddress;
    }
    const auto* in = static_cast<const unsigned char*>(imgXor);
    auto* total = static_cast<unsigned long long*>(count);
    // The second grid coordinate goes to countDifferences as band, and the function adds into
    // *total through EmuAtomic because blocks run concurrently.
    runGrid(grid, block, [&](unsigned x, unsigned band) {
        hdrkernels::countDifferences<EmuAtomic>(x, band, in, total, width, height, pitch);
    });
    return GpuSuccess;
}
