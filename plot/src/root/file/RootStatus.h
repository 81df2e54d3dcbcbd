#pragma once
// Outcome of every operation of the ROOT file module: a code and a text for the log.

#include <string>

namespace rootfile {

enum class RootError {
    None = 0,
    Io,          // the operating system refused an open, read, write or seek
    Truncated,   // a record or object runs past the end of the file or buffer
    BadMagic,    // not a ROOT file
    BadFormat,   // a length, count, version or byte count that does not fit
    Compression, // a compressed block that cannot be inflated or deflated
    NotFound,    // no key, directory, branch or tree of that name
    WrongClass,  // the key holds another class than the one asked for
    Unsupported, // a class or leaf type this module does not read
    State,       // call out of order (write after close, fill after write)
    BadArgument, // a caller's value this module cannot write (a basket size of 0, ...)
};

struct RootStatus {
    RootError code = RootError::None;
    std::string message;

    bool ok() const { return code == RootError::None; }
    explicit operator bool() const { return ok(); }

    static RootStatus success() { return {}; }
    static RootStatus fail(RootError code, std::string message) {
        return {code, std::move(message)};
    }
};

} // namespace rootfile
