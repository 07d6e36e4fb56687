// The program's exception classes.
//
// Every exception of ours names its class and its ancestry, so that the
// crash reporter can filter errors by class name the way its settings list
// them ("EAbort", "EDBEditError", ...) and match a class by any ancestor.
// Declare a class with VANTREL_EXCEPTION_CLASS(Name, Base).
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace vantrel {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

    // The class names from the most derived class up to "Exception".
    virtual std::vector<std::string> classChain() const { return {"Exception"}; }
    std::string className() const { return classChain().front(); }
    // True when this object's class or one of its ancestors is named `name`
    // (compared without regard to ASCII case).
    bool inheritsFrom(const std::string& name) const;

private:
    std::string message_;
};

#define VANTREL_EXCEPTION_CLASS(Name, Base)                                  \
    class Name : public Base {                                               \
    public:                                                                  \
        using Base::Base;                                                    \
        std::vector<std::string> classChain() const override                 \
        {                                                                    \
            auto chain = Base::classChain();                                 \
            chain.insert(chain.begin(), #Name);                              \
            return chain;                                                    \
        }                                                                    \
    }

// Ends the current operation silently: the crash reporter shows nothing.
VANTREL_EXCEPTION_CLASS(EAbort, Exception);
// A failed internal assertion ("Assertion failure (file, line n)").
VANTREL_EXCEPTION_CLASS(EAssertionFailed, Exception);
// The system refused a resource (a timer, a handle).
VANTREL_EXCEPTION_CLASS(EOutOfResources, Exception);

// Builds the message "Assertion failure (FILE, line LINE)".
std::string assertionMessage(const std::string& file, int line);

// The class chain of any exception: ours report their own; standard C++
// exceptions get names of their own ("std::runtime_error", ...), anything
// else "unknown exception".
std::vector<std::string> exceptionClassChain(std::exception_ptr e);
// The message of any exception ("" for one that is not a std::exception).
std::string exceptionMessage(std::exception_ptr e);

} // namespace vantrel
