/*
 * Turns the engine's negative codes into text and exceptions: errorText uses our own wording for
 * the E_VT codes and asks FFmpeg for every other code, and errorMessage adds hexCode's digits
 * after it. systemFailure and startFailure build Failure values from an errno value or from the
 * exception being handled, and check raises EDirectShowException for any failure code.
 */
#include "media/errors.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

extern "C" {
#include <libavutil/error.h>
}

namespace vantrel::media {

std::string errorText(HRESULT hr)
{
    switch (hr) {
    case E_VT_NO_STREAM: return "No stream of the input can be connected to the writer";
    case E_VT_NOT_A_FILE: return "Not a regular file";
    case E_VT_NO_OUTPUT: return "No output file name was given";
    case E_VT_SAME_FILE: return "The output file is the input file";
    case E_VT_NOT_RENDERED: return "No input has been rendered";
    case E_VT_RUNNING: return "A conversion is already running";
    case E_VT_INPUT_CUT: return "The input file ended before the size it had when it was opened";
    case E_VT_NOTHING_WRITTEN: return "No frame could be written to the output";
    case E_VT_ABORTED: return "The conversion was stopped";
    case E_VT_DECODER: return "No decoder is available for the input's codec";
    case E_VT_NO_DURATION: return "The length of the input is not known";
    case E_VT_OUTPUT_CHANGED: return "Another program wrote the output file during the conversion";
    default: break;
    }
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    // A negative result means FFmpeg has no text for the code, so the number itself is shown
    // instead.
    if (av_strerror(hr, buffer, sizeof buffer) < 0)
        std::snprintf(buffer, sizeof buffer, "Unknown error %d", hr);
    return buffer;
}

std::string hexCode(HRESULT hr)
{
    char buffer[16];
    // Through uint32 a negative code prints as its two's complement: AVERROR(ENOMEM), -12 on
    // Linux, gives FFFFFFF4.
    std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
    return buffer;
}

std::string errorMessage(HRESULT hr)
{
    return errorText(hr) + " ($" + hexCode(hr) + ").";
}

Failure systemFailure(int err, const std::string& what)
{
    return {AVERROR(err), what + ": " + std::strerror(err)};
}

Failure startFailure(const std::string& what)
{
    try {
        // Rethrows the exception being handled, so this is only valid inside a catch block; any
        // exception other than the two caught below leaves this function.
        throw;
    } catch (const std::bad_alloc&) {
        return {AVERROR(ENOMEM), "Cannot start " + what + ": out of memory"};
    } catch (const std::system_error& e) {
        // std::thread says EAGAIN both for a process limit and for a stack
        // that no longer fits in the address space.
        const int err = e.code().value() > 0 ? e.code().value() : EAGAIN;
        // Both mean resources ran out, so they share one wording; any other errno gets strerror's
        // text.
        if (err == EAGAIN || err == ENOMEM)
            return {AVERROR(err), "Cannot start " + what + ": no memory or threads left for another thread"};
        return systemFailure(err, "Cannot start " + what);
    }
}

HRESULT check(HRESULT hr)
{
    if (failed(hr))
        throw EDirectShowException(hr);
    return hr;
}

} // namespace vantrel::media
