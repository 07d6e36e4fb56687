// The engine's error convention.
//
// Every failure is a negative 32-bit code: FFmpeg's AVERROR codes, or codes
// of our own (below) for failures that FFmpeg does not name. Zero and
// positive values are success codes (S_OK, S_FALSE). `check` turns a failure
// into EDirectShowException, whose message is the code's text followed by
// " ($XXXXXXXX).".
#pragma once

#include "base/exception.h"

#include <cstdint>
#include <string>

namespace vantrel::media {

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;

constexpr bool failed(HRESULT hr) { return hr < 0; }
constexpr bool succeeded(HRESULT hr) { return hr >= 0; }

// Our own codes, tagged like FFmpeg's so they cannot collide with errno values.
constexpr HRESULT vtErrorTag(char a, char b, char c, char d)
{
    return -static_cast<HRESULT>(static_cast<std::uint32_t>(a) | (static_cast<std::uint32_t>(b) << 8) |
                                 (static_cast<std::uint32_t>(c) << 16) |
                                 (static_cast<std::uint32_t>(d) << 24));
}
constexpr HRESULT E_VT_NO_STREAM = vtErrorTag('V', 'N', 'S', 'T');      // nothing to connect
constexpr HRESULT E_VT_NOT_A_FILE = vtErrorTag('V', 'N', 'F', 'L');     // a directory, a device...
constexpr HRESULT E_VT_NO_OUTPUT = vtErrorTag('V', 'N', 'O', 'P');      // empty output path
constexpr HRESULT E_VT_SAME_FILE = vtErrorTag('V', 'S', 'A', 'M');      // output names the input
constexpr HRESULT E_VT_NOT_RENDERED = vtErrorTag('V', 'N', 'R', 'D');   // play without a render
constexpr HRESULT E_VT_RUNNING = vtErrorTag('V', 'R', 'U', 'N');        // a run is under way
constexpr HRESULT E_VT_NOTHING_WRITTEN = vtErrorTag('V', 'N', 'W', 'R');// no frame reached the file
constexpr HRESULT E_VT_ABORTED = vtErrorTag('V', 'A', 'B', 'T');        // stopped before the end
constexpr HRESULT E_VT_DECODER = vtErrorTag('V', 'D', 'E', 'C');        // no decoder for the codec
constexpr HRESULT E_VT_INPUT_CUT = vtErrorTag('V', 'C', 'U', 'T');      // input shrank while read
constexpr HRESULT E_VT_NO_DURATION = vtErrorTag('V', 'N', 'D', 'U');     // length not known
constexpr HRESULT E_VT_OUTPUT_CHANGED = vtErrorTag('V', 'O', 'C', 'H'); // another program wrote the output

// A failure as the engine passes it between its parts: the code and a clear
// text naming what failed and why (without the code). A default Failure is
// success.
struct Failure {
    HRESULT code = S_OK;
    std::string text;

    bool ok() const { return code >= 0; }
    explicit operator bool() const { return code < 0; }   // true: it failed
};

// A failure of a system call: "WHAT: strerror(err)" with AVERROR(err).
Failure systemFailure(int err, const std::string& what);

// Inside a catch block: the exception being handled, when it says that a
// thread could not be started (std::system_error) or memory ran out
// (std::bad_alloc), as "Cannot start WHAT: ..."; any other exception is
// rethrown.
Failure startFailure(const std::string& what);

// The text of a code: FFmpeg's for its codes, ours for ours.
std::string errorText(HRESULT hr);
// The code as eight upper-case hex digits of its two's complement.
std::string hexCode(HRESULT hr);
// "TEXT ($XXXXXXXX)."
std::string errorMessage(HRESULT hr);

class EDirectShowException : public Exception {
public:
    explicit EDirectShowException(HRESULT hr) : Exception(errorMessage(hr)), hr_(hr) {}
    // An empty text (a failure recorded while memory had run out) gives
    // the code's own text.
    EDirectShowException(HRESULT hr, const std::string& text)
        : Exception((text.empty() ? errorText(hr) : text) + " ($" + hexCode(hr) + ")."), hr_(hr) {}
    HRESULT code() const noexcept { return hr_; }
    std::vector<std::string> classChain() const override
    {
        auto chain = Exception::classChain();
        chain.insert(chain.begin(), "EDirectShowException");
        return chain;
    }

private:
    HRESULT hr_;
};

// Hands a success code back; raises EDirectShowException for a failure.
HRESULT check(HRESULT hr);

} // namespace vantrel::media
