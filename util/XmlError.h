// Failures of the XML layer.
//
// XmlParseError is the value a parse of outside text returns (untrusted input
// is expected to be broken now and then; that is not exceptional). XmlError is
// thrown where a failure is a fault of ours: a bad template, a change through a
// null element handle.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace qfx {

// Why a text did not parse, and the byte offset into it where that was found.
struct XmlParseError {
    std::string message;
    std::size_t offset = 0;
};

class XmlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace qfx
