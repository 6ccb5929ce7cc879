#ifndef KORVOHDR_RESOURCE_GUARD_H
#define KORVOHDR_RESOURCE_GUARD_H

#include <QtCore/QObject>
#include <QtCore/QString>

#include <new>
#include <system_error>

// The merge entries never throw. Memory or threads that run out deep inside
// a step (a pyramid level's vector, a worker thread of a row loop) surface as
// exceptions; each entry's handler answers them here, once unwinding has
// released every working copy, with the merge's own out-of-memory refusal.
// Called from a catch handler; any other exception goes on its way.
inline bool refuseOutOfResources(QString& error)
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error& failure) {
        // A thread that cannot be started lacks memory for its stack.
        if (failure.code() != std::errc::resource_unavailable_try_again)
            throw;
    }
    error += QObject::tr("Not enough memory to merge these pictures.");
    return false;
}

#endif // KORVOHDR_RESOURCE_GUARD_H
