// Reading a stream-initiation file offer (an iq "set" carrying "si" with the
// file-transfer profile): the stream id, our extension's version, the offered
// stream methods in the offer's order and the file's name, size, digest and
// description. Pure: takes the parsed stanza, returns values.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/XmlElement.h"

namespace qfx {

struct SiOffer {
    std::string from;                  // the offering JID
    std::string iqId;                  // the iq's id, for the answer
    std::string sid;                   // the stream id ("id" of "si"), may be empty
    int expansion = 0;                 // "qfxExpansion", kept in one byte; 0 when absent
    std::vector<std::string> methods;  // stream-method options, in order
    std::string name;                  // as offered: not yet a safe file name
    std::optional<std::int64_t> size;  // absent or not a number: nullopt
    std::string hash;                  // upper-cased; empty unless 32 hexadecimal digits
    std::string refusedHash;           // a "hash" that was not a digest, as offered
    std::string description;
};

// The offer in the stanza, or nullopt when the stanza is not one (no "si" of
// the file-transfer profile in an iq "set"). The file is read only when there
// is a method and a stream id.
std::optional<SiOffer> ReadSiOffer(XmlElement stanza);

// Keeps only the methods in `supported`, in the offer's order.
std::vector<std::string> UsableMethods(const std::vector<std::string>& offered,
                                       const std::vector<std::string>& supported);

}  // namespace qfx
