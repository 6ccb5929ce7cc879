/*
 * Implements the first-failure tracker and the owners of device buffers, page-locked host buffers
 * and texture objects. Each owner releases its old resource before getting a new one and clears
 * its handle on release, so a repeated release or the destructor does nothing.
 */
#include "core/gpu/gpu_resources.h"

bool GpuSteps::check(GpuStatus status, const char* call)
{
    // After a failure every later check returns false, even for a success, so a chain of && checks
    // stops at the first failed call.
    if (m_failedCall != nullptr)
        return false;
    if (status == GpuSuccess)
        return true;
    m_failedCall = call;
    m_status = status;
    return false;
}

GpuFailure GpuSteps::failure() const
{
    GpuFailure failure;
    if (m_failedCall != nullptr) {
        failure.call = QString::fromLatin1(m_failedCall);
        failure.reason = m_runtime.errorString(m_status);
    }
    return failure;
}

GpuStatus DeviceBuffer::allocatePitch(std::size_t widthBytes, std::size_t height)
{
    release();
    return m_runtime.mallocPitch(&m_ptr, &m_pitch, widthBytes, height);
}

GpuStatus DeviceBuffer::allocate(std::size_t bytes)
{
    release();
    m_pitch = 0;
    return m_runtime.mallocDevice(&m_ptr, bytes);
}

GpuStatus DeviceBuffer::release()
{
    if (m_ptr == nullptr)
        return GpuSuccess;
    const GpuStatus status = m_runtime.freeDevice(m_ptr);
    // The pointer is cleared even when the free fails, so the destructor never frees it a second
    // time.
    m_ptr = nullptr;
    return status;
}

GpuStatus PageLockedBuffer::allocate(std::size_t bytes)
{
    release();
    return m_runtime.mallocHost(&m_ptr, bytes);
}

GpuStatus PageLockedBuffer::release()
{
    if (m_ptr == nullptr)
        return GpuSuccess;
    const GpuStatus status = m_runtime.freeHost(m_ptr);
    m_ptr = nullptr;
    return status;
}

GpuStatus TextureObject::create(const DeviceBuffer& buffer, int width, int height)
{
    release();
    // The texture uses the buffer's memory and pitch in place, so the buffer must stay allocated
    // while the texture is in use.
    return m_runtime.createTexture8(&m_texture, buffer.data(), width, height, buffer.pitch());
}

GpuStatus TextureObject::release()
{
    if (m_texture == 0)
        return GpuSuccess;
    const GpuStatus status = m_runtime.destroyTexture(m_texture);
    m_texture = 0;
    return status;
}
