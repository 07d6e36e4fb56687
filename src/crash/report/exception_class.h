// What an exception is, told from its object's own type information: the
// class of any thrown object (an int, a class derived from a standard
// exception, a class of ours), its message, and the exception it nests.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace vantrel::crash {

// The class chain, most derived first: our own exceptions name their
// classes as they declare them ("EDirectShowException", "Exception");
// every other class is named by its dynamic type, with each public base
// after it ("ProbeError", "std::runtime_error", "std::exception"); other
// types by their name ("int", "char const*"). A std::throw_with_nested
// wrapper is named by the class it wraps. {"unknown exception"} when `e`
// is empty.
std::vector<std::string> exceptionClassChainOf(const std::exception_ptr& e);

// The message: what() of a std::exception; the value of a thrown number or
// string; "" otherwise.
std::string exceptionMessageOf(const std::exception_ptr& e);

// The exception that `e` nests (std::throw_with_nested), or an empty
// pointer.
std::exception_ptr nestedExceptionOf(const std::exception_ptr& e);

} // namespace vantrel::crash
