/*
 * Implements the helpers declared in exception.h: matching one of our exceptions by any class name
 * in its chain, building the assertion text, and naming and describing any captured exception.
 * exceptionClassChain and exceptionMessage both rethrow the pointer inside a try block and let the
 * catch clauses sort it by its dynamic type, so neither lets the exception escape.
 */
#include "base/exception.h"

#include <future>
#include <ios>
#include <new>
#include <stdexcept>
#include <strings.h>
#include <system_error>
#include <typeinfo>

namespace vantrel {

// Walks the chain from the most derived name up, so "eabort" matches an EAbort and "Exception"
// matches every class of ours.
bool Exception::inheritsFrom(const std::string& name) const
{
    for (const auto& c : classChain())
        if (strcasecmp(c.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

std::string assertionMessage(const std::string& file, int line)
{
    return "Assertion failure (" + file + ", line " + std::to_string(line) + ")";
}

std::vector<std::string> exceptionClassChain(std::exception_ptr e)
{
    // A null pointer cannot be rethrown; it is named like an exception of unknown type.
    if (!e)
        return {"unknown exception"};
    try {
        // Our Exception is caught first, since the final std::exception clause would otherwise
        // give it only "std::exception".
        std::rethrow_exception(e);
    } catch (const Exception& x) {
        return x.classChain();
    // Most derived first, so that each handler names the whole ancestry.
    } catch (const std::future_error&) {
        return {"std::future_error", "std::logic_error", "std::exception"};
    } catch (const std::invalid_argument&) {
        return {"std::invalid_argument", "std::logic_error", "std::exception"};
    } catch (const std::domain_error&) {
        return {"std::domain_error", "std::logic_error", "std::exception"};
    } catch (const std::length_error&) {
        return {"std::length_error", "std::logic_error", "std::exception"};
    } catch (const std::out_of_range&) {
        return {"std::out_of_range", "std::logic_error", "std::exception"};
    } catch (const std::logic_error&) {
        return {"std::logic_error", "std::exception"};
    } catch (const std::ios_base::failure&) {
        return {"std::ios_base::failure", "std::system_error", "std::runtime_error", "std::exception"};
    } catch (const std::system_error&) {
        return {"std::system_error", "std::runtime_error", "std::exception"};
    } catch (const std::range_error&) {
        return {"std::range_error", "std::runtime_error", "std::exception"};
    } catch (const std::overflow_error&) {
        return {"std::overflow_error", "std::runtime_error", "std::exception"};
    } catch (const std::underflow_error&) {
        return {"std::underflow_error", "std::runtime_error", "std::exception"};
    } catch (const std::runtime_error&) {
        return {"std::runtime_error", "std::exception"};
    } catch (const std::bad_alloc&) {
        return {"std::bad_alloc", "std::exception"};
    } catch (const std::bad_cast&) {
        return {"std::bad_cast", "std::exception"};
    } catch (const std::exception&) {
        return {"std::exception"};
    } catch (...) {
        return {"unknown exception"};
    }
}

std::string exceptionMessage(std::exception_ptr e)
{
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        // what() is copied into the returned string while x is still alive.
        return x.what();
    } catch (...) {
        return {};
    }
}

} // namespace vantrel
