/*
 * Classifies a captured exception by rethrowing it and catching it by type. Allocation failures
 * and thread-start failures count as lack of memory, and a QUnhandledException is unwrapped
 * recursively so that the exception it carries is judged instead.
 */
#include "cli/out_of_memory.h"

#include <QtCore/QException>

#include <new>
#include <system_error>

bool isOutOfMemory(const std::exception_ptr& failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::system_error& failure) {
        // A thread that cannot be started lacks memory for its stack.
        return failure.code() == std::errc::resource_unavailable_try_again;
    } catch (const QUnhandledException& wrapped) {
        return isOutOfMemory(wrapped.exception());
    } catch (...) {
        return false;
    }
}

QString outOfMemoryText()
{
    return QStringLiteral("Not enough memory to merge these pictures.");
}
