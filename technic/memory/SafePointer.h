// SafePointer<T>: shared ownership of a heap object of type T, checked.
//
// The handles made from one object by copying and assignment own it
// together; the last one to release it deletes it. The count lives in a
// reference record of the pointer registry (technic/memory/SafePointerManager.h), so
// T needs no base class. T must be complete, and the object must come from
// new (tracked allocation included) and must not hold a handle to itself.
//
// Misuse is reported by a line on standard output, "SafePointer Report:"
// followed by typeid(T).name(), a blank and the message, and a KvRuntimeError
// with the same text; a handle whose record no longer matches it raises the
// KvRuntimeError alone. The registry's own errors pass through unchanged. A
// constructor that throws registers nothing; the raw-pointer constructor
// does not delete the object it was given when it throws.
//
// One handle must not be used from two threads at once; different handles
// sharing an object may be copied, assigned and destroyed from different
// threads. Moves are copies. The count is changed atomically, without the
// record's lock: copying a handle costs one atomic add, as a std::shared_ptr
// copy does, and the object is deleted by the thread whose release brings
// the count to 0, with no lock held.
#ifndef TECHNIC_SAFEPOINTER_H
#define TECHNIC_SAFEPOINTER_H

#include <cstdio>
#include <string>
#include <typeinfo>

#include "technic/base/KvRuntimeError.h"
#include "technic/memory/SafePointerManager.h"

class BaseSafePointer {
public:
    virtual ~BaseSafePointer();
};

template <class T>
class SafePointer : public BaseSafePointer {
public:
    // An empty handle: it may be destroyed and assigned to, not copied or used.
    SafePointer() : pointer_(nullptr), reference_(nullptr) {}

    // Takes ownership of object. Null object: report; the registry's limit:
    // its KvRuntimeError (object not deleted, still the caller's).
    explicit SafePointer(T* object) : pointer_(object), reference_(nullptr) {
        if (object == nullptr) {
            report("Construct from NULL original pointer");
        }
        reference_ = SafePointerManager::getInstance()->alloc_reference(static_cast<void*>(object), typeid(T).name(),
                                                                        nameCounter());
    }

    // Shares other's object. Empty other: report.
    SafePointer(const SafePointer& other) : pointer_(nullptr), reference_(nullptr) {
        if (other.pointer_ == nullptr) {
            report("Construct from NULL <T>pointer");
        }
        inc_reference(other.pointer_, other.reference_);
        pointer_ = other.pointer_;
        reference_ = other.reference_;
    }

    // Releases this handle's object, then shares other's. Assigning a handle
    // to itself does nothing. Empty other: report, this handle unchanged.
    // When sharing fails after the release, this handle is left empty.
    SafePointer& operator=(const SafePointer& other) {
        if (&other == this) {
            return *this;
        }
        if (other.pointer_ == nullptr) {
            report("Assigned NULL <T>pointer");
        }
        // Taken before the release: releasing may delete an object that
        // holds other.
        T* const pointer = other.pointer_;
        SafePointerReference* const reference = other.reference_;
        dec_reference();
        // Released: this handle no longer counts in its old record, so it
        // must not hold the object if sharing fails below (another handle
        // may still own it).
        pointer_ = nullptr;
        inc_reference(pointer, reference);
        pointer_ = pointer;
        reference_ = reference;
        return *this;
    }

    // Releases the object. A record that no longer matches ends the program
    // (the exception cannot leave a destructor).
    ~SafePointer() override { dec_reference(); }

    // The object. Empty handle: report.
    T* operator->() const {
        if (pointer_ == nullptr) {
            report("Use NULL pointer ->");
        }
        return pointer_;
    }

private:
    friend struct SafePointerTestAccess;

    // Adds one handle to the record of (pointer, reference).
    static void inc_reference(T* pointer, SafePointerReference* reference) {
        if (reference == nullptr) {
            report("Already destructed 1");
        }
        if (!reference->lockInitialized()) {
            report("Already destructed 2");
        }
        if (reference->getPointer() != static_cast<void*>(pointer)) {
            throw KvRuntimeError("not valid pointer in inc_reference ");
        }
        if (reference->add_ref() == 0) {
            report("Already destructed 3");
        }
    }

    // Removes this handle from its record; the last one deletes the object
    // and gives the record back.
    void dec_reference() {
        if (pointer_ == nullptr) {
            return;
        }
        if (reference_ == nullptr || reference_->getPointer() != static_cast<void*>(pointer_)) {
            throw KvRuntimeError("not valid pointer in dec_reference");
        }
        if (reference_->release_ref() == 0) {
            delete pointer_;
            pointer_ = nullptr;
            SafePointerManager::getInstance()->free_reference(reference_, typeid(T).name(), nameCounter());
        }
    }

    // T's name count in the process-wide registry, kept by the registry
    // (under its lock) so that it searches the name map once per type.
    static SafePointerNameManager::Counter*& nameCounter() {
        static SafePointerNameManager::Counter* counter = nullptr;
        return counter;
    }

    [[noreturn]] static void report(const char* message) {
        std::string text = "SafePointer Report:";
        text += typeid(T).name();
        text += ' ';
        text += message;
        std::puts(text.c_str());
        throw KvRuntimeError(text);
    }

    T* pointer_;
    SafePointerReference* reference_;
};

#endif
