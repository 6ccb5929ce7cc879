#ifndef KORVOHDR_GPU_RESOURCES_H
#define KORVOHDR_GPU_RESOURCES_H

// Helpers of the GPU host code: the first failed runtime call of a GPU step,
// and owners of device memory, page-locked memory and texture objects that
// release them on every path.

#include "core/gpu/gpu_runtime.h"

#include <QtCore/QString>

#include <cstddef>

// What a GPU step tells the merge entry: empty when every runtime call
// succeeded, else the first call that failed (for example "cudaMallocPitch")
// and the runtime's text for its status. The entry warns and falls back.
struct GpuFailure
{
    QString call;
    QString reason;
    bool failed() const { return !call.isEmpty(); }
};

class GpuSteps
{
public:
    explicit GpuSteps(GpuRuntime& runtime) : m_runtime(runtime) {}

    GpuRuntime& runtime() const { return m_runtime; }

    // True when `status` is success and no earlier call failed; the first
    // failure is kept.
    bool check(GpuStatus status, const char* call);

    // The first failed call, or an empty value when none failed.
    GpuFailure failure() const;

private:
    GpuRuntime& m_runtime;
    const char* m_failedCall = nullptr;
    GpuStatus m_status = GpuSuccess;
};

class DeviceBuffer
{
public:
    explicit DeviceBuffer(GpuRuntime& runtime) : m_runtime(runtime) {}
    ~DeviceBuffer() { release(); }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    GpuStatus allocatePitch(std::size_t widthBytes, std::size_t height);
    GpuStatus allocate(std::size_t bytes);
    GpuStatus release();

    void* data() const { return m_ptr; }
    unsigned char* bytes() const { return static_cast<unsigned char*>(m_ptr); }
    std::size_t pitch() const { return m_pitch; }

private:
    GpuRuntime& m_runtime;
    void* m_ptr = nullptr;
    std::size_t m_pitch = 0;
};

class PageLockedBuffer
{
public:
    explicit PageLockedBuffer(GpuRuntime& runtime) : m_runtime(runtime) {}
    ~PageLockedBuffer() { release(); }
    PageLockedBuffer(const PageLockedBuffer&) = delete;
    PageLockedBuffer& operator=(const PageLockedBuffer&) = delete;

    GpuStatus allocate(std::size_t bytes);
    GpuStatus release();
    void* data() const { return m_ptr; }

private:
    GpuRuntime& m_runtime;
    void* m_ptr = nullptr;
};

class TextureObject
{
public:
    explicit TextureObject(GpuRuntime& runtime) : m_runtime(runtime) {}
    ~TextureObject() { release(); }
    TextureObject(const TextureObject&) = delete;
    TextureObject& operator=(const TextureObject&) = delete;

    GpuStatus create(const DeviceBuffer& buffer, int width, int height);
    GpuStatus release();
    GpuTexture handle() const { return m_texture; }

private:
    GpuRuntime& m_runtime;
    GpuTexture m_texture = 0;
};

#endif // KORVOHDR_GPU_RESOURCES_H
