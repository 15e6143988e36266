#ifndef COMMON_CHECKED_POINTER_H
#define COMMON_CHECKED_POINTER_H

#include "common/error.h"

/// Thrown on the use of a null checked pointer: class 3, state unset, support needed.
inline error nullPointerError(int line)
{
    error e(error::classInternal, error::repeatNoAdvice, error::unset, error::supportNeeded);
    e << "Try of use NULL pointer: " << "common/checked_pointer.h" << ':' << line;
    return e;
}

/// A borrowed pointer whose dereference of null throws an internal error.
template <class T>
class checked_pointer {
public:
    checked_pointer(T* p = nullptr) : ptr(p) {}
    T* operator->() const
    {
        if (!ptr) {
            throw nullPointerError(__LINE__);
        }
        return ptr;
    }
    T& operator*() const { return *operator->(); }
    T* get() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }

private:
    T* ptr;
};

/// Like checked_pointer, but owns the object: assigning another pointer
/// deletes the held one, and so does the destructor. The checked access is
/// checked_pointer's own; the base stays private so that nothing can replace
/// the owned object behind the owner's back.
template <class T>
class checked_autoclean_pointer : private checked_pointer<T> {
public:
    checked_autoclean_pointer(T* p = nullptr) : checked_pointer<T>(p) {}
    checked_autoclean_pointer(const checked_autoclean_pointer&) = delete;
    checked_autoclean_pointer& operator=(const checked_autoclean_pointer&) = delete;
    ~checked_autoclean_pointer() { delete get(); }

    checked_autoclean_pointer& operator=(T* p)
    {
        if (p != get()) {
            delete get();
            checked_pointer<T>::operator=(checked_pointer<T>(p));
        }
        return *this;
    }
    using checked_pointer<T>::operator->;
    using checked_pointer<T>::operator*;
    using checked_pointer<T>::get;
    using checked_pointer<T>::operator bool;
};

#endif
