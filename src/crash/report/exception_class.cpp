/*
 * Describes a caught exception from its object's type information, using the Itanium C++ ABI
 * type_info classes. The class chain first rethrows the exception so that a class derived from our
 * Exception can name its own chain. Any other class is walked through its __si/__vmi base
 * descriptions, and a std::throw_with_nested wrapper is replaced by the class it wraps. The
 * message reads built-in numbers and strings straight from the thrown object's address and leaves
 * every other type to exceptionMessage. The nested exception comes from a rethrow caught as
 * std::nested_exception.
 */
#include "crash/report/exception_class.h"

#include "base/exception.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace vantrel::crash {
namespace {

std::string demangle(const char* mangled)
{
    int status = 0;
    // __cxa_demangle returns malloc'ed memory or null, so the unique_ptr frees it with std::free;
    // on any failure (status not 0) the mangled name is returned unchanged.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

bool isNestingWrapper(const std::string& name)
{
    // rfind from position 0 only matches at the start, so this is a prefix test.
    return name.rfind("std::_Nested_exception<", 0) == 0;
}

// The type and its public bases, depth first, each once.
void addClassChain(const std::type_info* type, std::vector<std::string>& chain)
{
    const std::string name = demangle(type->name());
    const auto* single = dynamic_cast<const abi::__si_class_type_info*>(type);
    const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type);
    // Base 0 of the wrapper is taken as the wrapped class, and the wrapper's own name is never
    // added to the chain.
    if (isNestingWrapper(name) && multiple && multiple->__base_count > 0) {
        addClassChain(multiple->__base_info[0].__base_type, chain);   // the wrapped class
        return;
    }
    // A base reached twice (std::exception through two paths of a diamond) is kept once, at its
    // first depth-first place, and the walk below it is not repeated.
    if (std::find(chain.begin(), chain.end(), name) != chain.end())
        return;
    chain.push_back(name);
    if (single) {
        addClassChain(single->__base_type, chain);
    } else if (multiple) {
        // Only public bases are followed; private or protected ones and everything above them are
        // left out.
        for (unsigned i = 0; i < multiple->__base_count; ++i)
            if (multiple->__base_info[i].__is_public_p())
                addClassChain(multiple->__base_info[i].__base_type, chain);
    }
}

// The thrown object itself: libstdc++'s exception_ptr is exactly its address.
const void* objectOf(const std::exception_ptr& e)
{
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const void* object = nullptr;
    // Copies the pointer's bytes without going through exception_ptr, so no reference count is
    // touched.
    std::memcpy(&object, &e, sizeof object);
    return object;
}

template <typename T>
bool holds(const std::type_info& type)
{
    // An exact match: a thrown short or a class derived from std::string fails every test below
    // and falls through to exceptionMessage.
    return type == typeid(T);
}

} // namespace

std::vector<std::string> exceptionClassChainOf(const std::exception_ptr& e)
{
    const std::type_info* type = e ? e.__cxa_exception_type() : nullptr;
    if (!type)
        return {"unknown exception"};
    try {
        // Rethrowing lets the catch match any class derived from Exception; catch (...) swallows
        // every other type, which the type_info walk below then names.
        std::rethrow_exception(e);
    } catch (const Exception& ours) {
        return ours.classChain();
    } catch (...) {
    }
    std::vector<std::string> chain;
    addClassChain(type, chain);
    return chain;
}

std::string exceptionMessageOf(const std::exception_ptr& e)
{
    const std::type_info* type = e ? e.__cxa_exception_type() : nullptr;
    if (!type)
        return {};
    const void* object = objectOf(e);
    if (holds<int>(*type))
        return std::to_string(*static_cast<const int*>(object));
    if (holds<long>(*type))
        return std::to_string(*static_cast<const long*>(object));
    if (holds<unsigned>(*type))
        return std::to_string(*static_cast<const unsigned*>(object));
    if (holds<unsigned long>(*type))
        return std::to_string(*static_cast<const unsigned long*>(object));
    // Both const and non-const char pointers are read the same way; a thrown null pointer gives
    // "".
    if (holds<const char*>(*type) || holds<char*>(*type)) {
        const char* text = *static_cast<const char* const*>(object);
        return text ? text : "";
    }
    if (holds<std::string>(*type))
        return *static_cast<const std::string*>(object);
    return exceptionMessage(e);
}

std::exception_ptr nestedExceptionOf(const std::exception_ptr& e)
{
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::nested_exception& nesting) {
        return nesting.nested_ptr();
    } catch (...) {
    }
    return {};
}

} // namespace vantrel::crash
